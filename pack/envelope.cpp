/*
 * Loads the signing key and, once the archive is complete in the temporary output, seals it. The
 * main header is patched in place first, because the hashes are taken from the output itself and
 * have to match the bytes as they finally stand. The digest, and with a key the signatures made
 * from a second hash, are then gathered in one envelope structure, which is encoded and appended
 * last.
 */
#include "pack/envelope.h"

#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "cli/security_check.h"
#include "format/security_envelope.h"
#include "pack/messages.h"
#include "pack/password.h"

namespace pack {

namespace {

// The returned function keeps a reference to `out`, so it must not outlive it. Reads are clipped
// at the current end: asked for 100 bytes with 30 left it gives 30, and from the end on it gives
// 0.
cli::ReadAt reader_of(const TempOutput& out) {
    return [&out](std::uint64_t at, unsigned char* data, std::size_t size) -> std::size_t {
        if (at >= out.size()) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, out.size() - at));
        out.read_at(at, data, n);
        return n;
    };
}

// The trusted comment as minisign writes its own: when and what was signed.
std::string trusted_comment(const ArchiveInfo& info) {
    std::string name;
    // Tabs separate the comment's fields and a line break would end it, so they are dropped from
    // the name: "a\tb" becomes "ab".
    for (char c : info.name)
        if (c != '\n' && c != '\r' && c != '\t' && c != '\0') name += c;
    std::string text = "timestamp:" + std::to_string(info.signed_at) + "\tfile:" + name + "\thashed";
    if (text.size() > zuk::format::ENVELOPE_TRUSTED_COMMENT_MAX)
        text.resize(zuk::format::ENVELOPE_TRUSTED_COMMENT_MAX);
    return text;
}

}  // namespace

std::unique_ptr<cli::SecretKey> load_signing_key(const std::string& key_file, const std::string& password_file) {
    auto key = std::make_unique<cli::SecretKey>();
    try {
        const std::string text = cli::read_small_file(key_file, "secret key", 64 * 1024);
        std::string password;
        if (cli::secret_key_needs_password(text))
            password = password_file.empty() ? ask_key_password(key_file) : cli::password_from_file(password_file);
        cli::parse_secret_key(text, password, *key);
    } catch (const Failure&) {
        // Caught ahead of the general handler so that a Failure keeps its own message; other
        // runtime errors get the key file's name in front.
        throw;
    } catch (const std::runtime_error& e) {
        throw Failure(key_file + ": " + e.what());
    }
    return key;
}

void seal_archive(TempOutput& out, std::uint64_t main_at, ArchiveInfo info, const cli::SecretKey* key) {
    const std::uint64_t position = out.size();
    // Tested before the header is touched, so returning here leaves a complete archive without an
    // envelope. Position 4294967295 still fits.
    if (position > 0xFFFFFFFFu) {
        warn("the output is too large for the main header to hold its envelope's position; "
             "it is written without an envelope");
        return;
    }
    // Only the bytes that change are written (the flags, the position and
    // the header CRC), with the CRC of the header as it was meant to be: a
    // write that went wrong earlier stays for the read-back check to find.
    const zuk::Bytes before = main_header(info);
    // `info` is this function's own copy, so the caller's stays unsecured. `before` has to be
    // built ahead of these two assignments, or the comparison below would find no difference.
    info.secured = true;
    info.envelope_position = static_cast<std::uint32_t>(position);
    const zuk::Bytes after = main_header(info);
    for (std::size_t i = 0; i < after.size() && i < before.size(); ++i)
        if (after[i] != before[i]) out.write_at(main_at + i, &after[i], 1);

    zuk::format::SecurityEnvelope envelope;
    // The last argument is true just when there is a key, the one case in which the BLAKE2b hash
    // is used below.
    const cli::CoveredHashes hashes =
        cli::hash_covered(reader_of(out), zuk::format::covered_ranges(position, 0, position), key != nullptr);
    std::memcpy(envelope.digest, hashes.sha256, sizeof envelope.digest);
    if (key != nullptr) {
        envelope.kind = zuk::format::ENVELOPE_SIGNED;
        const std::string comment = trusted_comment(info);
        const cli::Signatures s = cli::sign_hash(*key, hashes.blake2b, comment);
        std::memcpy(envelope.key_id, key->key_id, sizeof envelope.key_id);
        // An Ed25519 secret key is the 32-byte seed followed by the 32-byte public key, hence the
        // offset.
        std::memcpy(envelope.public_key, key->key + 32, sizeof envelope.public_key);
        std::memcpy(envelope.signature, s.signature, sizeof envelope.signature);
        std::memcpy(envelope.global_signature, s.global_signature, sizeof envelope.global_signature);
        envelope.trusted_comment_length = static_cast<std::uint16_t>(comment.size());
        std::memcpy(envelope.trusted_comment, comment.data(), comment.size());
    }
    std::vector<unsigned char> bytes(zuk::format::ENVELOPE_MAX_SIZE);
    const std::size_t size = zuk::format::encode_envelope(envelope, bytes.data());
    if (size == 0) throw Failure("the security envelope can't be written");
    out.write(bytes.data(), size);
}

}  // namespace pack
