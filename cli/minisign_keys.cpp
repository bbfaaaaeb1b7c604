/*
 * Reads minisign key files and builds the text of signature files, with libsodium doing the
 * cryptography. The text of a key file goes through key_bytes, which decodes its base64 line, and
 * the parse functions check length and tag bytes before they copy fields out at fixed offsets.
 * secret_key_needs_password tells a caller whether parse_secret_key will need a password. What
 * sign_hash returns goes into signature_file_text together with the same trusted comment, because
 * the second signature covers that comment.
 */
#include "cli/minisign_keys.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "format/security_envelope.h"

namespace cli {

namespace {

constexpr std::size_t KEY_ID = 8;
constexpr std::size_t PUBLIC_KEY_BYTES = 2 + KEY_ID + 32;
// 158 bytes: 54 of plain header, then the 104 of SECRET_PART. The offsets below come from the same
// sum: the salt starts at 2 + 2 + 2 = 6, opslimit at 6 + 32 = 38, memlimit at 46 and the secret
// part at 54, so resizing one field moves those after it.
constexpr std::size_t SECRET_KEY_BYTES = 2 + 2 + 2 + 32 + 8 + 8 + KEY_ID + 64 + 32;
constexpr std::size_t SECRET_PART = KEY_ID + 64 + 32;  // what the password's stream covers
constexpr std::size_t SALT_AT = 6;
constexpr std::size_t OPSLIMIT_AT = 38;
constexpr std::size_t MEMLIMIT_AT = 46;
constexpr std::size_t SECRET_AT = 54;

// sodium_init returns 1 when the library is already set up, so calling this again before each
// operation does no harm.
void need_sodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium can't be set up");
}

// Assembles the value byte by byte, so the result doesn't depend on the machine's byte order or on
// p being aligned: bytes 00 01 00 ... give 256.
std::uint64_t get_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// The base64 line of a key file: the first line that isn't its comment.
std::vector<unsigned char> key_bytes(const std::string& text, const char* what) {
    std::size_t at = 0;
    std::string line;
    // Empty text still makes one pass with an empty line. If the text ends in a comment line, that
    // line is left in `line`, and its space and colon make the decoding below fail.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end + 1;
        if (line.rfind("untrusted comment:", 0) == 0 || line.empty()) continue;
        break;
    }
    // Base64 decodes to fewer bytes than it has characters, so the line's own length is room
    // enough. With no end pointer passed, libsodium also refuses a line that has anything after
    // the base64.
    std::vector<unsigned char> bytes(line.size());
    std::size_t length = 0;
    if (line.empty() || sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length,
                                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error(std::string("not a minisign ") + what + " (no base64 line)");
    bytes.resize(length);
    return bytes;
}

std::string base64(const unsigned char* data, std::size_t size) {
    // The encoded length counts the final NUL, which the resize below takes off again.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

// sodium_memzero is used because a plain memset just before the object dies may be optimised away.
SecretKey::~SecretKey() { sodium_memzero(key, sizeof key); }

std::string read_small_file(const std::string& path, const std::string& what, std::size_t limit) {
    const bool standard_input = path == "-";
    const int fd = standard_input ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(path + ": can't open the " + what + ": " + std::strerror(errno));
    std::string text;
    char piece[4096];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close may set errno itself.
            const int error = errno;
            if (!standard_input) ::close(fd);
            throw std::runtime_error(path + ": can't read the " + what + ": " + std::strerror(error));
        }
        if (n == 0) break;
        text.append(piece, static_cast<std::size_t>(n));
        // Checked after each piece, so an endless input such as a device stops at most one piece
        // beyond the limit.
        if (text.size() > limit) {
            if (!standard_input) ::close(fd);
            throw std::runtime_error(path + ": too long for a " + what);
        }
    }
    if (!standard_input) ::close(fd);
    return text;
}

std::string password_from_file(const std::string& path) {
    // The limit is for the whole file, not just the line that is used.
    std::string password = read_small_file(path, "password file", 4096);
    password = password.substr(0, password.find('\n'));
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) throw std::runtime_error(path + ": the password is empty");
    return password;
}

PublicKey parse_public_key(const std::string& file_text) {
    const std::vector<unsigned char> b = key_bytes(file_text, "public key");
    // The length is compared first, so the tag bytes are not read from a shorter buffer.
    if (b.size() != PUBLIC_KEY_BYTES || b[0] != 'E' || b[1] != 'd')
        throw std::runtime_error("not a minisign Ed25519 public key");
    PublicKey k;
    std::memcpy(k.key_id, b.data() + 2, KEY_ID);
    std::memcpy(k.key, b.data() + 2 + KEY_ID, 32);
    return k;
}

bool secret_key_needs_password(const std::string& file_text) {
    const std::vector<unsigned char> b = key_bytes(file_text, "secret key");
    // A wrong length or an unknown scheme gives false here and not an error; parse_secret_key is
    // where such a key is refused. Text without a base64 line throws already in key_bytes.
    return b.size() == SECRET_KEY_BYTES && b[2] == 'S' && b[3] == 'c';
}

// Works on a decoded copy and writes `out` after the checksum has matched, so a failure leaves
// `out` as it was. The password is ignored when the key has no scheme.
void parse_secret_key(const std::string& file_text, const std::string& password, SecretKey& out) {
    need_sodium();
    std::vector<unsigned char> b = key_bytes(file_text, "secret key");
    if (b.size() != SECRET_KEY_BYTES || b[0] != 'E' || b[1] != 'd' || b[4] != 'B' || b[5] != '2')
        throw std::runtime_error("not a minisign Ed25519 secret key");
    const bool scrypt = b[2] == 'S' && b[3] == 'c';
    if (!scrypt && !(b[2] == 0 && b[3] == 0)) throw std::runtime_error("the secret key's password scheme is unknown");
    unsigned char* secret = b.data() + SECRET_AT;
    if (scrypt) {
        unsigned char stream[SECRET_PART];
        // The cost limits come from the key file, because the stream matches only if it is derived
        // with the settings the key was encrypted with.
        if (crypto_pwhash_scryptsalsa208sha256(stream, sizeof stream, password.data(), password.size(),
                                               b.data() + SALT_AT, get_le64(b.data() + OPSLIMIT_AT),
                                               static_cast<std::size_t>(get_le64(b.data() + MEMLIMIT_AT))) != 0)
            throw std::runtime_error("the secret key can't be decrypted (not enough memory?)");
        // XOR undoes itself, so the step that encrypted the key id, secret key and checksum also
        // decrypts them.
        for (std::size_t i = 0; i < SECRET_PART; ++i) secret[i] ^= stream[i];
        sodium_memzero(stream, sizeof stream);
    }
    // The checksum tells a wrong password; minisign leaves it zero on a key
    // without one.
    unsigned char sum[32];
    unsigned char summed[2 + KEY_ID + 64];
    summed[0] = 'E';
    summed[1] = 'd';
    std::memcpy(summed + 2, secret, KEY_ID + 64);
    crypto_generichash(sum, sizeof sum, summed, sizeof summed, nullptr, 0);
    sodium_memzero(summed, sizeof summed);
    const unsigned char* stored = secret + KEY_ID + 64;
    static const unsigned char zero[32] = {};
    // A zero checksum counts only for a key without a password; accepting it under scrypt would
    // weaken the test for a wrong password.
    const bool sum_ok = std::memcmp(sum, stored, 32) == 0 || (!scrypt && std::memcmp(stored, zero, 32) == 0);
    if (!sum_ok) {
        sodium_memzero(b.data(), b.size());
        throw std::runtime_error(scrypt ? "wrong password for the secret key" : "the secret key is damaged");
    }
    std::memcpy(out.key_id, secret, KEY_ID);
    std::memcpy(out.key, secret + KEY_ID, 64);
    sodium_memzero(b.data(), b.size());
}

// Signs the 64 hash bytes as an ordinary Ed25519 message, then signs that signature followed by
// the trusted comment. The second one ties the comment to this signature, so neither can be
// exchanged alone.
Signatures sign_hash(const SecretKey& key, const unsigned char hash[64], const std::string& trusted_comment) {
    need_sodium();
    Signatures s;
    crypto_sign_detached(s.signature, nullptr, hash, 64, key.key);
    std::vector<unsigned char> global(s.signature, s.signature + 64);
    global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
    crypto_sign_detached(s.global_signature, nullptr, global.data(), global.size(), key.key);
    return s;
}

std::string signature_file_text(const unsigned char key_id[8], const unsigned char signature[64],
                                const std::string& trusted_comment, const unsigned char global_signature[64]) {
    unsigned char first[2 + KEY_ID + 64];
    first[0] = 'E';
    // A capital D, unlike the "Ed" of the key files, says that the hash was signed and not the
    // message itself.
    first[1] = 'D';
    std::memcpy(first + 2, key_id, KEY_ID);
    std::memcpy(first + 2 + KEY_ID, signature, 64);
    // The comment is put in as it is, so a line feed in it would break the four-line layout.
    return "untrusted comment: signature from devade-unpack, key " + key_id_text(key_id) + "\n" +
           base64(first, sizeof first) + "\ntrusted comment: " + trusted_comment + "\n" +
           base64(global_signature, 64) + "\n";
}

std::string key_id_text(const unsigned char key_id[8]) {
    // 16 hex digits and the final NUL.
    char text[17];
    zuk::format::format_key_id(key_id, text);
    return text;
}

}  // namespace cli
