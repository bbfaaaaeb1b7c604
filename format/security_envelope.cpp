/*
 * Builds, recognises and parses the security envelope, and works out which bytes of the file
 * around it are covered. A reader first classifies what lies at the envelope's position, then
 * parses it; the position and the parsed size then give the covered ranges, which are cut into
 * leaves and mapped back to file offsets. Nothing here hashes a leaf or verifies a signature: a
 * parse without fault means sound layout and a matching CRC-32, and the caller does the rest. No
 * function keeps state between calls.
 */
#include "format/security_envelope.h"

#include <cstring>

#include "format/crc32.h"

namespace zuk::format {

namespace {

// Byte i carries the bits of weight 2^(8i), so 0x1234 in two bytes is stored as 34 12. Bits above
// `bytes` are dropped silently, so the caller makes sure that the value fits.
void put_le(unsigned char* p, std::uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t get_le(const unsigned char* p, unsigned bytes) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// Where the fields of kind 1 lie.
constexpr std::size_t AT_DIGEST = 12;
// The fields lie back to back: the gaps from the digest on are 32, 8, 32, 64, 64 and 2 bytes,
// which must equal the sizes copied at these offsets. A field that grows moves all those behind
// it.
constexpr std::size_t AT_KEY_ID = 44;
constexpr std::size_t AT_PUBLIC_KEY = 52;
constexpr std::size_t AT_SIGNATURE = 84;
constexpr std::size_t AT_GLOBAL_SIGNATURE = 148;
constexpr std::size_t AT_COMMENT_LENGTH = 212;
constexpr std::size_t AT_COMMENT = 214;

// A trusted comment is one line of text, as minisign's signature file holds it.
bool comment_is_sound(const char* text, std::size_t length) {
    // The length is checked before any byte is read, which also bounds the copies made with it. An
    // embedded NUL is refused because it would make the text look shorter to a reader of C strings
    // than the bytes in the envelope are.
    if (length > ENVELOPE_TRUSTED_COMMENT_MAX) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] == '\0' || text[i] == '\n' || text[i] == '\r') return false;
    return true;
}

}  // namespace

// Zero stands for an envelope that cannot be written: an unknown kind or an unsound comment. The
// encoder relies on this as its only validation, so it must come before any copy.
std::size_t envelope_size(const SecurityEnvelope& e) {
    if (e.kind == ENVELOPE_DIGEST_ONLY) return ENVELOPE_DIGEST_ONLY_SIZE;
    if (e.kind != ENVELOPE_SIGNED || !comment_is_sound(e.trusted_comment, e.trusted_comment_length)) return 0;
    return ENVELOPE_SIGNED_FIXED_SIZE + e.trusted_comment_length;
}

std::size_t encode_envelope(const SecurityEnvelope& e, unsigned char* out) {
    const std::size_t size = envelope_size(e);
    if (size == 0) return 0;
    std::memcpy(out, ENVELOPE_SIGNATURE, sizeof ENVELOPE_SIGNATURE);
    out[8] = ENVELOPE_VERSION;
    out[9] = e.kind;
    put_le(out + 10, size, 2);
    std::memcpy(out + AT_DIGEST, e.digest, ENVELOPE_DIGEST_SIZE);
    if (e.is_signed()) {
        std::memcpy(out + AT_KEY_ID, e.key_id, ENVELOPE_KEY_ID_SIZE);
        std::memcpy(out + AT_PUBLIC_KEY, e.public_key, ENVELOPE_PUBLIC_KEY_SIZE);
        std::memcpy(out + AT_SIGNATURE, e.signature, ENVELOPE_SIGNATURE_SIZE);
        std::memcpy(out + AT_GLOBAL_SIGNATURE, e.global_signature, ENVELOPE_SIGNATURE_SIZE);
        put_le(out + AT_COMMENT_LENGTH, e.trusted_comment_length, 2);
        std::memcpy(out + AT_COMMENT, e.trusted_comment, e.trusted_comment_length);
    }
    // The CRC covers all bytes before the tail, so it has to be computed after the last field is
    // in place. The closing mark behind it is outside the CRC and is compared on its own when
    // parsing.
    const std::size_t tail = size - ENVELOPE_TAIL_SIZE;
    put_le(out + tail, crc32(out, tail), 4);
    std::memcpy(out + tail + 4, ENVELOPE_CLOSING, sizeof ENVELOPE_CLOSING);
    return size;
}

EnvelopeClaim classify_envelope(std::uint64_t position, std::uint64_t file_size, const unsigned char* at_position,
                                std::size_t at_position_size, const unsigned char* file_tail,
                                std::size_t file_tail_size) {
    // Either mark alone is enough for the claim. An envelope with a damaged start is thus still
    // recognised by the closing mark at the file's end, and parsing can then report the damage
    // instead of the envelope passing for missing.
    if (at_position_size >= ENVELOPE_MARK_SIZE && std::memcmp(at_position, ENVELOPE_SIGNATURE, ENVELOPE_MARK_SIZE) == 0)
        return EnvelopeClaim::devade;
    if (file_tail_size >= ENVELOPE_MARK_SIZE &&
        std::memcmp(file_tail + file_tail_size - ENVELOPE_MARK_SIZE, ENVELOPE_CLOSING, ENVELOPE_MARK_SIZE) == 0)
        return EnvelopeClaim::devade;
    if (position >= file_size) return EnvelopeClaim::missing;
    return EnvelopeClaim::other;
}

EnvelopeFault parse_envelope(const unsigned char* data, std::size_t available, SecurityEnvelope* out,
                             std::size_t* size) {
    // The smaller kind's size is the least any envelope has, and it bounds the reads of the mark,
    // version, kind and size. `out` and `size` are written only when every check has passed.
    if (available < ENVELOPE_DIGEST_ONLY_SIZE) return EnvelopeFault::truncated;
    if (std::memcmp(data, ENVELOPE_SIGNATURE, sizeof ENVELOPE_SIGNATURE) != 0) return EnvelopeFault::bad_mark;
    if (data[8] != ENVELOPE_VERSION) return EnvelopeFault::version;
    const std::uint8_t kind = data[9];
    const std::size_t n = static_cast<std::size_t>(get_le(data + 10, 2));
    std::size_t comment_length = 0;
    if (kind == ENVELOPE_DIGEST_ONLY) {
        if (n != ENVELOPE_DIGEST_ONLY_SIZE) return EnvelopeFault::bad_layout;
    } else if (kind == ENVELOPE_SIGNED) {
        if (n < ENVELOPE_SIGNED_FIXED_SIZE || n > ENVELOPE_MAX_SIZE) return EnvelopeFault::bad_layout;
        // The comment's length lies in the signed kind's own fields, which the first size check
        // does not vouch for.
        if (available < AT_COMMENT) return EnvelopeFault::truncated;
        comment_length = static_cast<std::size_t>(get_le(data + AT_COMMENT_LENGTH, 2));
        // The length is stated twice and both must agree: a comment of 20 bytes needs n to be
        // exactly the fixed size plus 20.
        if (n != ENVELOPE_SIGNED_FIXED_SIZE + comment_length) return EnvelopeFault::bad_layout;
    } else {
        return EnvelopeFault::bad_layout;
    }
    // From here on all n bytes are known to be present, so the tail and the comment can be read.
    if (available < n) return EnvelopeFault::truncated;
    const std::size_t tail = n - ENVELOPE_TAIL_SIZE;
    if (std::memcmp(data + tail + 4, ENVELOPE_CLOSING, sizeof ENVELOPE_CLOSING) != 0) return EnvelopeFault::bad_mark;
    if (get_le(data + tail, 4) != crc32(data, tail)) return EnvelopeFault::bad_crc;
    if (kind == ENVELOPE_SIGNED &&
        !comment_is_sound(reinterpret_cast<const char*>(data + AT_COMMENT), comment_length))
        return EnvelopeFault::bad_layout;

    SecurityEnvelope e;
    e.kind = kind;
    std::memcpy(e.digest, data + AT_DIGEST, ENVELOPE_DIGEST_SIZE);
    if (kind == ENVELOPE_SIGNED) {
        std::memcpy(e.key_id, data + AT_KEY_ID, ENVELOPE_KEY_ID_SIZE);
        std::memcpy(e.public_key, data + AT_PUBLIC_KEY, ENVELOPE_PUBLIC_KEY_SIZE);
        std::memcpy(e.signature, data + AT_SIGNATURE, ENVELOPE_SIGNATURE_SIZE);
        std::memcpy(e.global_signature, data + AT_GLOBAL_SIGNATURE, ENVELOPE_SIGNATURE_SIZE);
        e.trusted_comment_length = static_cast<std::uint16_t>(comment_length);
        std::memcpy(e.trusted_comment, data + AT_COMMENT, comment_length);
        e.trusted_comment[comment_length] = '\0';
    }
    *out = e;
    *size = n;
    return EnvelopeFault::none;
}

const char* envelope_fault_text(EnvelopeFault f) {
    switch (f) {
    case EnvelopeFault::none: return "sound";
    case EnvelopeFault::truncated: return "the file ends inside the envelope";
    case EnvelopeFault::bad_mark: return "the envelope's signature bytes are damaged";
    case EnvelopeFault::version: return "the envelope is of a later version";
    case EnvelopeFault::bad_layout: return "the envelope's fields are damaged";
    case EnvelopeFault::bad_crc: return "the envelope's CRC-32 does not match";
    }
    return "";
}

// The covered bytes are the file without the envelope. With position 1000, size 100 and a file of
// 5000 bytes, they are [0, 1000) and [1100, 5000), 4900 in all. Clamping to the file's end leaves
// the second range empty when nothing follows the envelope.
CoveredRanges covered_ranges(std::uint64_t position, std::size_t size, std::uint64_t file_size) {
    CoveredRanges r;
    r.first_end = position < file_size ? position : file_size;
    r.second_begin = position + size < file_size ? position + size : file_size;
    r.second_end = file_size;
    return r;
}

std::uint64_t covered_length(const CoveredRanges& r) { return r.first_end + (r.second_end - r.second_begin); }

// Rounds up without adding to `covered` first, which could overflow near 2^64. Zero covered bytes
// give zero leaves.
std::uint64_t leaf_count(std::uint64_t covered) {
    return covered / ENVELOPE_LEAF_SIZE + (covered % ENVELOPE_LEAF_SIZE != 0 ? 1 : 0);
}

// Maps a leaf to at most two runs of file bytes, since it may straddle the envelope. If leaves
// were 1024 bytes, leaf 0 of the ranges [0, 1000) and [1100, 5000) would be 1000 bytes at 0 and 24
// at 1100. An unused run keeps length 0, and a leaf past the end has two such runs.
LeafRuns leaf_runs(const CoveredRanges& r, std::uint64_t leaf) {
    const std::uint64_t covered = covered_length(r);
    std::uint64_t begin = leaf * ENVELOPE_LEAF_SIZE;
    std::uint64_t end = begin + ENVELOPE_LEAF_SIZE;
    if (begin > covered) begin = covered;
    if (end > covered) end = covered;
    LeafRuns runs{};
    // [begin, end) in covered bytes: the part before the envelope, then the
    // part after it.
    const std::uint64_t first_end = end < r.first_end ? end : r.first_end;
    if (begin < first_end) {
        runs.at[0] = begin;
        runs.length[0] = first_end - begin;
    }
    const std::uint64_t after_begin = begin > r.first_end ? begin : r.first_end;
    if (after_begin < end) {
        runs.at[1] = r.second_begin + (after_begin - r.first_end);
        runs.length[1] = end - after_begin;
    }
    return runs;
}

// The leaf size and the covered length are part of the header, so trees over different lengths
// start from different bytes. `out` needs room for ENVELOPE_TREE_HEADER_SIZE bytes.
std::size_t tree_header(std::uint64_t covered, unsigned char* out) {
    std::memcpy(out, ENVELOPE_TREE_DOMAIN, ENVELOPE_TREE_DOMAIN_SIZE);
    put_le(out + ENVELOPE_TREE_DOMAIN_SIZE, ENVELOPE_LEAF_SIZE, 8);
    put_le(out + ENVELOPE_TREE_DOMAIN_SIZE + 8, covered, 8);
    return ENVELOPE_TREE_HEADER_SIZE;
}

// The comment follows the signature directly, without its length or a terminator. Its length is
// taken as it stands, so `e` should have been parsed or checked before.
std::size_t global_signature_message(const SecurityEnvelope& e, unsigned char* out) {
    std::memcpy(out, e.signature, ENVELOPE_SIGNATURE_SIZE);
    std::memcpy(out + ENVELOPE_SIGNATURE_SIZE, e.trusted_comment, e.trusted_comment_length);
    return ENVELOPE_SIGNATURE_SIZE + e.trusted_comment_length;
}

// The id is read as a little-endian number and printed from its highest digit, so the last stored
// byte comes first: 01 followed by seven zero bytes gives 0000000000000001. `out` needs 17 bytes.
void format_key_id(const unsigned char* key_id, char* out) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const std::uint64_t v = get_le(key_id, 8);
    for (int i = 0; i < 16; ++i) out[i] = HEX[(v >> (60 - 4 * i)) & 0xF];
    out[16] = '\0';
}

}  // namespace zuk::format
