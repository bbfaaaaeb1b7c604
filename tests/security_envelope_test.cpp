// The security envelope's layout: what the writer encodes reads back field
// for field, every damage has its own result, and a reader tells DEVADE's
// envelope from another writer's by either of its two marks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zuk/format/crc32.h"
#include "zuk/format/security_envelope.h"

namespace {

using namespace zuk::format;
using Bytes = std::vector<unsigned char>;

// Each field gets a run of bytes with its own starting value, so that a field read from a
// neighbour's place fails its comparison. The comment must fit the trusted_comment array, as its
// length isn't checked here.
SecurityEnvelope signed_envelope(const char* comment) {
    SecurityEnvelope e;
    e.kind = ENVELOPE_SIGNED;
    for (unsigned i = 0; i < 32; ++i) e.digest[i] = static_cast<unsigned char>(i);
    for (unsigned i = 0; i < 8; ++i) e.key_id[i] = static_cast<unsigned char>(0x11 + i);
    for (unsigned i = 0; i < 32; ++i) e.public_key[i] = static_cast<unsigned char>(0x80 + i);
    for (unsigned i = 0; i < 64; ++i) e.signature[i] = static_cast<unsigned char>(0x40 + i);
    // For i below 64 the exclusive or sets only clear bits, so this is 0xC0 + i: the run goes from
    // 0xC0 to 0xFF.
    for (unsigned i = 0; i < 64; ++i) e.global_signature[i] = static_cast<unsigned char>(0xC0 ^ i);
    e.trusted_comment_length = static_cast<std::uint16_t>(std::strlen(comment));
    // The terminating zero isn't copied; the length field says where the comment ends.
    std::memcpy(e.trusted_comment, comment, e.trusted_comment_length);
    return e;
}

// Encodes into a buffer of the largest size, then cuts it to the size returned. A refused envelope
// returns 0 and so gives an empty vector.
Bytes encoded(const SecurityEnvelope& e) {
    Bytes b(ENVELOPE_MAX_SIZE);
    b.resize(encode_envelope(e, b.data()));
    return b;
}

// Stores the low n bytes of v, lowest first: 56 in two bytes becomes 38 00. The caller keeps at +
// n within the vector.
void put_le(Bytes& b, std::size_t at, std::uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// After a change inside the CRC's bytes, the CRC made right again, so that
// the field's own check is what fails.
void fix_crc(Bytes& b) {
    // The tail is the CRC and the closing mark, and the CRC covers everything before it, the
    // leading mark included. With the comment "comment" the envelope has 226 + 7 = 233 bytes, so
    // the CRC starts at 221.
    const std::size_t tail = b.size() - ENVELOPE_TAIL_SIZE;
    put_le(b, tail, crc32(b.data(), tail), 4);
}

TEST(SecurityEnvelopeLayout, BothKindsReadBackAsWritten) {
    SecurityEnvelope digest_only;
    digest_only.digest[0] = 0xAB;
    const Bytes d = encoded(digest_only);
    // 8 for the leading mark, 1 version, 1 kind, 2 length, 32 digest, 4 CRC and 8 for the closing
    // mark make 56.
    ASSERT_EQ(d.size(), 56u);
    // After the mark come version 1, kind 0 and the length 0x38 = 56, low byte first. memcmp is
    // needed because the zero bytes would end a string comparison.
    EXPECT_EQ(std::memcmp(d.data(), "DEVADESE\x01\x00\x38\x00", 12), 0);
    EXPECT_EQ(std::memcmp(d.data() + 48, "DEVADEND", 8), 0);
    SecurityEnvelope out;
    std::size_t size = 0;
    ASSERT_EQ(parse_envelope(d.data(), d.size(), &out, &size), EnvelopeFault::none);
    EXPECT_EQ(size, 56u);
    EXPECT_FALSE(out.is_signed());
    EXPECT_EQ(out.digest[0], 0xAB);

    const SecurityEnvelope s = signed_envelope("timestamp:1\tfile:setup\thashed");
    const Bytes b = encoded(s);
    // A signed envelope adds to the 56 bytes a key id of 8, a public key of 32, two signatures of
    // 64 and a comment length of 2, which makes 226. The comment itself has 11 + 1 + 10 + 1 + 6 =
    // 29 bytes.
    ASSERT_EQ(b.size(), 226u + 29u);
    // Bytes after the envelope (a reader is handed all it can read) are not its own.
    Bytes longer = b;
    longer.insert(longer.end(), 40, 0x55);
    // The parser is handed 295 bytes and must report 255, so the end has to come from the envelope
    // and not from the buffer. The same out held the digest-only envelope before, so its kind must
    // be overwritten too.
    ASSERT_EQ(parse_envelope(longer.data(), longer.size(), &out, &size), EnvelopeFault::none);
    EXPECT_EQ(size, b.size());
    EXPECT_TRUE(out.is_signed());
    EXPECT_EQ(std::memcmp(out.key_id, s.key_id, 8), 0);
    EXPECT_EQ(std::memcmp(out.public_key, s.public_key, 32), 0);
    EXPECT_EQ(std::memcmp(out.signature, s.signature, 64), 0);
    EXPECT_EQ(std::memcmp(out.global_signature, s.global_signature, 64), 0);
    EXPECT_STREQ(out.trusted_comment, "timestamp:1\tfile:setup\thashed");

    unsigned char message[64 + ENVELOPE_TRUSTED_COMMENT_MAX];
    // The message is the first signature followed directly by the comment, with no separator or
    // terminating zero: 64 + 29 = 93 bytes.
    ASSERT_EQ(global_signature_message(out, message), 64u + 29u);
    EXPECT_EQ(std::memcmp(message, s.signature, 64), 0);
    EXPECT_EQ(std::memcmp(message + 64, "timestamp:1", 11), 0);
}

TEST(SecurityEnvelopeLayout, FieldsThatCantBeStoredAreRefused) {
    SecurityEnvelope bad_kind;
    bad_kind.kind = 2;
    // A size of 0 is how the encoder reports a refusal. The temporary vector lives until the whole
    // expression ends, so the pointer stays valid during the call.
    EXPECT_EQ(encode_envelope(bad_kind, std::vector<unsigned char>(ENVELOPE_MAX_SIZE).data()), 0u);
    EXPECT_EQ(envelope_size(signed_envelope("two\nlines")), 0u);
    SecurityEnvelope longest = signed_envelope("");
    // The length is set by hand to try the limit from both sides: the maximum gives exactly
    // ENVELOPE_MAX_SIZE, the size that encoded() allocates, and one more is refused.
    longest.trusted_comment_length = ENVELOPE_TRUSTED_COMMENT_MAX;
    std::memset(longest.trusted_comment, 'c', ENVELOPE_TRUSTED_COMMENT_MAX);
    EXPECT_EQ(envelope_size(longest), ENVELOPE_MAX_SIZE);
    longest.trusted_comment_length = ENVELOPE_TRUSTED_COMMENT_MAX + 1;
    EXPECT_EQ(envelope_size(longest), 0u);
}

TEST(SecurityEnvelopeLayout, EveryDamageHasItsOwnResult) {
    const Bytes good = encoded(signed_envelope("comment"));
    struct Case {
        const char* what;
        void (*change)(Bytes&);
        EnvelopeFault fault;
    };
    // Some rows leave the CRC wrong on purpose: a later version, or lengths that disagree, must be
    // reported ahead of bad_crc, which fixes the order of the parser's checks. For example, a
    // comment length of 8 calls for 234 bytes where the length field says 233.
    const Case cases[] = {
        {"cut short", [](Bytes& b) { b.resize(b.size() - 1); }, EnvelopeFault::truncated},
        {"cut below the smallest", [](Bytes& b) { b.resize(55); }, EnvelopeFault::truncated},
        {"leading signature", [](Bytes& b) { b[3] ^= 1; }, EnvelopeFault::bad_mark},
        {"closing signature", [](Bytes& b) { b[b.size() - 1] ^= 1; }, EnvelopeFault::bad_mark},
        {"later version", [](Bytes& b) { b[8] = 2; }, EnvelopeFault::version},
        {"unknown kind", [](Bytes& b) { b[9] = 7; fix_crc(b); }, EnvelopeFault::bad_layout},
        {"signed kind with a digest-only length", [](Bytes& b) { put_le(b, 10, 56, 2); }, EnvelopeFault::bad_layout},
        {"length and comment length disagree", [](Bytes& b) { put_le(b, 212, 8, 2); }, EnvelopeFault::bad_layout},
        {"a line end in the comment", [](Bytes& b) { b[214] = '\n'; fix_crc(b); }, EnvelopeFault::bad_layout},
        {"a digest byte", [](Bytes& b) { b[12] ^= 1; }, EnvelopeFault::bad_crc},
        {"a key id byte", [](Bytes& b) { b[44] ^= 1; }, EnvelopeFault::bad_crc},
        {"the CRC itself", [](Bytes& b) { b[b.size() - 12] ^= 1; }, EnvelopeFault::bad_crc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each change works on a fresh copy, so that damages don't add up from row to row.
        Bytes b = good;
        c.change(b);
        // Both outputs start with values that no row's parse would give, to show that a failed
        // parse writes neither, even where the fault is only the CRC.
        SecurityEnvelope out = signed_envelope("untouched");
        std::size_t size = 7;
        EXPECT_EQ(parse_envelope(b.data(), b.size(), &out, &size), c.fault);
        EXPECT_STREQ(out.trusted_comment, "untouched");
        EXPECT_EQ(size, 7u);
    }
}

TEST(SecurityEnvelopeLayout, EitherMarkMakesItDevadesAndNothingThereIsMissing) {
    // Arrays and not string literals, so that each has exactly eight bytes without a terminating
    // zero.
    const unsigned char lead[] = {'D', 'E', 'V', 'A', 'D', 'E', 'S', 'E'};
    const unsigned char close[] = {'D', 'E', 'V', 'A', 'D', 'E', 'N', 'D'};
    const unsigned char other[] = {'O', 'T', 'H', 'E', 'R', 'E', 'N', 'V'};
    const unsigned char lead_damaged[] = {'D', 'E', 'V', 'A', 'D', 'F', 'S', 'E'};
    struct Case {
        const char* what;
        std::uint64_t position;
        const unsigned char* at;
        std::size_t at_size;
        const unsigned char* tail;
        EnvelopeClaim claim;
    };
    // The file is 200 bytes long in every row. At position 195 only five bytes are left, and
    // though they match the start of the leading mark, a partial mark doesn't count. Position 200
    // is already the end, so nothing is there.
    const Case cases[] = {
        {"both marks", 100, lead, 8, close, EnvelopeClaim::devade},
        {"the leading mark damaged", 100, lead_damaged, 8, close, EnvelopeClaim::devade},
        {"the closing mark gone (bytes appended)", 100, lead, 8, other, EnvelopeClaim::devade},
        {"another layout", 100, other, 8, other, EnvelopeClaim::other},
        {"fewer than eight bytes there", 195, lead, 5, other, EnvelopeClaim::other},
        {"nothing at the position", 200, nullptr, 0, other, EnvelopeClaim::missing},
        {"a position past the end", 5000, nullptr, 0, other, EnvelopeClaim::missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(classify_envelope(c.position, 200, c.at, c.at_size, c.tail, 8), c.claim);
    }
}

TEST(SecurityEnvelopeLayout, CoveredBytesAreAllButTheEnvelope) {
    // The arguments are the envelope's position, its size and the file's size. The covered bytes
    // run from 0 to first_end and from second_begin to second_end; here the envelope ends the
    // file, so the second range is empty.
    const CoveredRanges r = covered_ranges(1000, 56, 1056);
    EXPECT_EQ(r.first_end, 1000u);
    EXPECT_EQ(r.second_begin, 1056u);
    EXPECT_EQ(r.second_end, 1056u);
    // Four bytes follow the envelope, from 1056 to 1060, and they fall in the second range, so
    // appended data is covered too.
    const CoveredRanges appended = covered_ranges(1000, 56, 1060);
    EXPECT_EQ(appended.second_begin, 1056u);
    EXPECT_EQ(appended.second_end, 1060u);
    // The file ends at 1020, inside the envelope. The second range must start there and not at
    // 1056, which would lie past the end of the file.
    const CoveredRanges cut = covered_ranges(1000, 56, 1020);
    EXPECT_EQ(cut.first_end, 1000u);
    EXPECT_EQ(cut.second_begin, 1020u);

    const unsigned char id[8] = {0xC4, 0xB0, 0xB6, 0xBC, 0x5B, 0x27, 0xD6, 0x0C};
    // Eight bytes make 16 hexadecimal digits, and the terminating zero makes 17. The last byte,
    // 0x0C, is printed first and keeps its leading zero.
    char text[17];
    format_key_id(id, text);
    EXPECT_STREQ(text, "0CD6275BBCB6B0C4");  // minisign's reading: little-endian
}

}  // namespace
