// The security envelope's layout: what the writer encodes reads back field
// for field, every damage has its own result, and a reader tells DEVADE's
// envelope from another writer's by either of its two marks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/envelope_check.h"
#include "cli/security_check.h"
#include "zuk/format/crc32.h"
#include "zuk/format/security_envelope.h"

namespace {

using namespace zuk::format;
using Bytes = std::vector<unsigned char>;

// Checks the envelope's encoding and parsing, the file ranges its digest covers, and the hashing
// of those ranges. Layout tests build an envelope here, encode it, damage single fields and
// compare the parser's result. Tree tests write known bytes to a temporary file, turn an envelope
// position into covered ranges, and have the module and the tools hash them, so the two must agree
// with each other and with fixed answers. The fields filled here start with different bytes, so a
// mixed-up field shows. The comment given must fit the envelope's comment field, as its length is
// not checked before the copy.
SecurityEnvelope signed_envelope(const char* comment) {
    SecurityEnvelope e;
    e.kind = ENVELOPE_SIGNED;
    for (unsigned i = 0; i < 32; ++i) e.digest[i] = static_cast<unsigned char>(i);
    for (unsigned i = 0; i < 8; ++i) e.key_id[i] = static_cast<unsigned char>(0x11 + i);
    for (unsigned i = 0; i < 32; ++i) e.public_key[i] = static_cast<unsigned char>(0x80 + i);
    for (unsigned i = 0; i < 64; ++i) e.signature[i] = static_cast<unsigned char>(0x40 + i);
    for (unsigned i = 0; i < 64; ++i) e.global_signature[i] = static_cast<unsigned char>(0xC0 ^ i);
    e.trusted_comment_length = static_cast<std::uint16_t>(std::strlen(comment));
    std::memcpy(e.trusted_comment, comment, e.trusted_comment_length);
    return e;
}

// The buffer starts at the largest size because the encoder reports the real length only
// afterwards. A refused envelope encodes to 0 bytes and so gives an empty vector.
Bytes encoded(const SecurityEnvelope& e) {
    Bytes b(ENVELOPE_MAX_SIZE);
    b.resize(encode_envelope(e, b.data()));
    return b;
}

// Overwrites n bytes in place, low byte first, without growing the vector, so the field must
// already be there. For example, put_le(b, 10, 56, 2) stores 0x38 and then 0x00. As v has 32 bits,
// n may be at most 4.
void put_le(Bytes& b, std::size_t at, std::uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// After a change inside the CRC's bytes, the CRC made right again, so that
// the field's own check is what fails.
void fix_crc(Bytes& b) {
    // The tail is 12 bytes, the CRC's 4 and then the closing mark's 8. The CRC covers all that
    // comes before the tail, so it has to be worked out after the other bytes are changed.
    const std::size_t tail = b.size() - ENVELOPE_TAIL_SIZE;
    put_le(b, tail, crc32(b.data(), tail), 4);
}

TEST(SecurityEnvelopeLayout, BothKindsReadBackAsWritten) {
    SecurityEnvelope digest_only;
    digest_only.digest[0] = 0xAB;
    const Bytes d = encoded(digest_only);
    ASSERT_EQ(d.size(), 56u);
    // Version 1, kind 0 and the total length 56 (0x38, low byte first) follow the mark. The bytes
    // contain zeros, so they are compared by count and not as a string.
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
    // 214 bytes come before the comment and 12 after it, which makes 226, and this comment has 29
    // characters.
    ASSERT_EQ(b.size(), 226u + 29u);
    // Bytes after the envelope (a reader is handed all it can read) are not its own.
    Bytes longer = b;
    longer.insert(longer.end(), 40, 0x55);
    ASSERT_EQ(parse_envelope(longer.data(), longer.size(), &out, &size), EnvelopeFault::none);
    // The size reported comes from the envelope itself, 255 bytes here, and not from the 295 bytes
    // handed in.
    EXPECT_EQ(size, b.size());
    EXPECT_TRUE(out.is_signed());
    EXPECT_EQ(std::memcmp(out.key_id, s.key_id, 8), 0);
    EXPECT_EQ(std::memcmp(out.public_key, s.public_key, 32), 0);
    EXPECT_EQ(std::memcmp(out.signature, s.signature, 64), 0);
    EXPECT_EQ(std::memcmp(out.global_signature, s.global_signature, 64), 0);
    // The envelope stores the comment by length, so this string comparison also needs the parser
    // to leave a terminator after it.
    EXPECT_STREQ(out.trusted_comment, "timestamp:1\tfile:setup\thashed");

    unsigned char message[64 + ENVELOPE_TRUSTED_COMMENT_MAX];
    // The message is the 64-byte signature with the comment's 29 bytes right behind it, 93 in all.
    // No length or separator goes between them.
    ASSERT_EQ(global_signature_message(out, message), 64u + 29u);
    EXPECT_EQ(std::memcmp(message, s.signature, 64), 0);
    EXPECT_EQ(std::memcmp(message + 64, "timestamp:1", 11), 0);
}

TEST(SecurityEnvelopeLayout, FieldsThatCantBeStoredAreRefused) {
    SecurityEnvelope bad_kind;
    bad_kind.kind = 2;
    // The temporary vector lives until the whole statement ends, so its pointer is valid during
    // the call.
    EXPECT_EQ(encode_envelope(bad_kind, std::vector<unsigned char>(ENVELOPE_MAX_SIZE).data()), 0u);
    // The comment must be a single line, and a size of 0 is how a refusal is reported.
    EXPECT_EQ(envelope_size(signed_envelope("two\nlines")), 0u);
    SecurityEnvelope longest = signed_envelope("");
    longest.trusted_comment_length = ENVELOPE_TRUSTED_COMMENT_MAX;
    std::memset(longest.trusted_comment, 'c', ENVELOPE_TRUSTED_COMMENT_MAX);
    // Both sides of the limit are tried: the longest comment fills the largest envelope exactly,
    // and one more byte is refused.
    EXPECT_EQ(envelope_size(longest), ENVELOPE_MAX_SIZE);
    longest.trusted_comment_length = ENVELOPE_TRUSTED_COMMENT_MAX + 1;
    EXPECT_EQ(envelope_size(longest), 0u);
}

TEST(SecurityEnvelopeLayout, EveryDamageHasItsOwnResult) {
    const Bytes good = encoded(signed_envelope("comment"));
    struct Case {
        const char* what;
        // The lambdas below capture nothing, so they convert to plain function pointers.
        void (*change)(Bytes&);
        EnvelopeFault fault;
    };
    // These cases also fix the order of the checks. The good envelope has 233 bytes: 226 and a
    // comment of 7. A length of 56 in a signed envelope, or a comment length of 8, gives
    // bad_layout although the CRC no longer matches, so the layout is judged before the CRC. Where
    // the CRC is made right first, only the field's own check can fail. The digest and key id
    // bytes have no check of their own here, so the CRC is what finds them.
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
        Bytes b = good;
        c.change(b);
        // The outputs start with recognisable values, which shows that a failed parse writes
        // neither of them.
        SecurityEnvelope out = signed_envelope("untouched");
        std::size_t size = 7;
        EXPECT_EQ(parse_envelope(b.data(), b.size(), &out, &size), c.fault);
        EXPECT_STREQ(out.trusted_comment, "untouched");
        EXPECT_EQ(size, 7u);
    }
}

TEST(SecurityEnvelopeLayout, EitherMarkMakesItDevadesAndNothingThereIsMissing) {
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
    // The file is 200 bytes long in each case, and the tail is its last eight. At position 195
    // only five bytes are left, too few for a leading mark even though they match its start.
    // Position 200 is the end itself, so it already counts as missing.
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
    // The envelope takes up 1000 to 1056, the file's end, so the second range is empty.
    const CoveredRanges r = covered_ranges(1000, 56, 1056);
    EXPECT_EQ(r.first_end, 1000u);
    EXPECT_EQ(r.second_begin, 1056u);
    EXPECT_EQ(r.second_end, 1056u);
    // Four bytes appended after the envelope are covered too, so adding them changes the digest.
    const CoveredRanges appended = covered_ranges(1000, 56, 1060);
    EXPECT_EQ(appended.second_begin, 1056u);
    EXPECT_EQ(appended.second_end, 1060u);
    const CoveredRanges cut = covered_ranges(1000, 56, 1020);
    EXPECT_EQ(cut.first_end, 1000u);
    // A whole envelope would end at 1056, but the file stops at 1020, so the second range is held
    // to the file's size and doesn't start past it.
    EXPECT_EQ(cut.second_begin, 1020u);

    const unsigned char id[8] = {0xC4, 0xB0, 0xB6, 0xBC, 0x5B, 0x27, 0xD6, 0x0C};
    // Sixteen hex digits and the terminator. The last id byte, 0x0C, is printed first.
    char text[17];
    format_key_id(id, text);
    EXPECT_STREQ(text, "0CD6275BBCB6B0C4");  // minisign's reading: little-endian
}

// --- The digest's tree ----------------------------------------------------------------------

std::string hex(const unsigned char* data, std::size_t size) {
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += HEX[data[i] >> 4];
        text += HEX[data[i] & 15];
    }
    return text;
}

// A file of its own in the test's temporary directory, removed at the end.
struct TempFile {
    std::string path;
    explicit TempFile(const Bytes& bytes) {
        // mkstemp writes the name it chose over the six X's, so path is the real name afterwards
        // and needs a writable buffer.
        path = testing::TempDir() + "/envelope_tree_XXXXXX";
        const int fd = mkstemp(path.data());
        // A constructor can't use the ASSERT macros, which return from the function, so a failure
        // here is recorded and the test goes on.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    // The object owns the file on disk, so it must outlive each open by path and shouldn't be
    // copied, as each copy would remove the same file.
    ~TempFile() { std::remove(path.c_str()); }
};

// The module's threaded hashing of `ranges` of the file, and the tools'.
struct Both {
    std::string module_digest, module_blake2b, tools_digest, tools_blake2b;
};
Both hash_both(const std::string& path, const CoveredRanges& ranges) {
    Both b;
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    unsigned char digest[32], blake[64];
    // The value -1 is neither success nor an errno, so the check for 0 below shows that the call
    // set it.
    int error = -1;
    EXPECT_EQ(hash_envelope(fd, ranges, digest, blake, &error), EnvelopeHashing::done);
    EXPECT_EQ(error, 0);
    b.module_digest = hex(digest, 32);
    b.module_blake2b = hex(blake, 64);
    // A short count is passed on as it is, and a failed read becomes an exception, since the
    // return type has no room for a negative result. The descriptor is copied into the lambda, so
    // the file has to stay open until the tools' hashing is done.
    const cli::ReadAt read = [fd](std::uint64_t at, unsigned char* out, std::size_t n) -> std::size_t {
        const ssize_t got = pread(fd, out, n, static_cast<off_t>(at));
        if (got < 0) throw std::runtime_error("read error");
        return static_cast<std::size_t>(got);
    };
    // The last argument asks for the BLAKE2b hash as well as the tree's SHA-256 digest.
    const cli::CoveredHashes h = cli::hash_covered(read, ranges, true);
    b.tools_digest = hex(h.sha256, 32);
    b.tools_blake2b = hex(h.blake2b, 64);
    close(fd);
    return b;
}

// The worked example of docs/security-envelope.md: 2 MiB + 5 covered bytes,
// byte i being i mod 251, make three leaves (the last of 5 bytes).
Bytes three_leaves() {
    Bytes b(2 * ENVELOPE_LEAF_SIZE + 5);
    // The period of 251 doesn't divide the leaf size, so the leaves start with different bytes: 0,
    // then 149, then 47. Leaves hashed in the wrong order would therefore change the digest.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i % 251);
    return b;
}

TEST(SecurityEnvelopeTree, TheDigestIsTheKnownAnswerOfTheWorkedExample) {
    unsigned char header[ENVELOPE_TREE_HEADER_SIZE];
    ASSERT_EQ(tree_header(2 * ENVELOPE_LEAF_SIZE + 5, header), 34u);
    EXPECT_EQ(hex(header, sizeof header), "4445564144452d5348413235362d5452454500001000000000000500200000000000");
    // The count rounds up, and no covered bytes means no leaves at all rather than one empty leaf.
    EXPECT_EQ(leaf_count(0), 0u);
    EXPECT_EQ(leaf_count(ENVELOPE_LEAF_SIZE), 1u);
    EXPECT_EQ(leaf_count(ENVELOPE_LEAF_SIZE + 1), 2u);

    // The digests are written out as constants, because comparing the two implementations with
    // each other alone would miss a mistake they share.
    const struct {
        const char* what;
        Bytes bytes;
        const char* digest;
    } cases[] = {
        {"three leaves", three_leaves(), "05aec9783d8ecaef3d50c216c39322e57d33066049ae03e119b4ac8c7e105e4b"},
        {"nothing covered: the header alone", {}, "84daad1f6795996a2256768739315984f6d093b6cb3cc5e9d04b386465708e4f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char digest[32];
        // This call hashes from memory, while the two below read the same bytes back from a file.
        cli::tree_digest(c.bytes.data(), c.bytes.size(), digest);
        EXPECT_EQ(hex(digest, 32), c.digest);
        const TempFile file(c.bytes);
        // An envelope of length 0 at the file's end leaves the whole file covered.
        const Both both = hash_both(file.path, covered_ranges(c.bytes.size(), 0, c.bytes.size()));
        EXPECT_EQ(both.module_digest, c.digest);
        EXPECT_EQ(both.tools_digest, c.digest);
        unsigned char blake[64];
        // The BLAKE2b hash is an ordinary unkeyed one over the covered bytes in order, without the
        // tree, so one libsodium call gives the expected value.
        crypto_generichash(blake, sizeof blake, c.bytes.data(), c.bytes.size(), nullptr, 0);
        EXPECT_EQ(both.module_blake2b, hex(blake, 64));
        EXPECT_EQ(both.tools_blake2b, hex(blake, 64));
    }
}

TEST(SecurityEnvelopeTree, ALeafAcrossTheEnvelopeTakesTheBytesOnEitherSide) {
    // 1.5 MiB before a 56-byte envelope and 1 MiB appended after it: the
    // second leaf is the last half MiB before it and the first half after.
    const Bytes covered = three_leaves();
    const std::size_t before = ENVELOPE_LEAF_SIZE + ENVELOPE_LEAF_SIZE / 2;
    Bytes file(covered.begin(), covered.begin() + static_cast<std::ptrdiff_t>(before));
    // The filler is no real envelope, as the hashing goes by the ranges alone. If one of these
    // bytes were hashed, the digest would differ from the worked example's.
    file.insert(file.end(), ENVELOPE_DIGEST_ONLY_SIZE, 0xEE);
    file.insert(file.end(), covered.begin() + static_cast<std::ptrdiff_t>(before), covered.end());
    const CoveredRanges r = covered_ranges(before, ENVELOPE_DIGEST_ONLY_SIZE, file.size());
    ASSERT_EQ(covered_length(r), covered.size());

    // Leaf 1 is covered bytes 1 MiB to 2 MiB. Its first run is read at file offset 1 MiB, and its
    // second at 1.5 MiB + 56, just behind the envelope.
    const LeafRuns spanning = leaf_runs(r, 1);
    EXPECT_EQ(spanning.at[0], ENVELOPE_LEAF_SIZE);
    EXPECT_EQ(spanning.length[0], ENVELOPE_LEAF_SIZE / 2);
    EXPECT_EQ(spanning.at[1], before + ENVELOPE_DIGEST_ONLY_SIZE);
    EXPECT_EQ(spanning.length[1], ENVELOPE_LEAF_SIZE / 2);
    const LeafRuns last = leaf_runs(r, 2);
    // Leaf 2 lies wholly after the envelope, so its first run is empty and the second does all the
    // reading. It starts half a MiB into the second range, and its 5 bytes end exactly at the
    // file's end.
    EXPECT_EQ(last.length[0], 0u);
    EXPECT_EQ(last.at[1], before + ENVELOPE_DIGEST_ONLY_SIZE + ENVELOPE_LEAF_SIZE / 2);
    EXPECT_EQ(last.length[1], 5u);

    const TempFile on_disk(file);
    const Both both = hash_both(on_disk.path, r);
    // The digest is the same as for these bytes in one piece, since it depends on the covered
    // bytes and not on where the envelope splits them.
    EXPECT_EQ(both.module_digest, "05aec9783d8ecaef3d50c216c39322e57d33066049ae03e119b4ac8c7e105e4b");
    EXPECT_EQ(both.tools_digest, both.module_digest);
    unsigned char blake[64];
    crypto_generichash(blake, sizeof blake, covered.data(), covered.size(), nullptr, 0);
    EXPECT_EQ(both.module_blake2b, hex(blake, 64));
    EXPECT_EQ(both.tools_blake2b, hex(blake, 64));
}

TEST(SecurityEnvelopeTree, AReadErrorOrAnEarlyEndIsTheHashingsFailure) {
    const Bytes bytes = three_leaves();
    const TempFile file(bytes);
    const CoveredRanges whole = covered_ranges(bytes.size(), 0, bytes.size());
    unsigned char digest[32], blake[64];
    int error = 0;

    const int write_only = open(file.path.c_str(), O_WRONLY);  // every pread fails (EBADF)
    ASSERT_GE(write_only, 0);
    // Hashing is tried without and with a BLAKE2b buffer, since a null one leaves that hash out.
    // The read error has to come back with its errno either way.
    EXPECT_EQ(hash_envelope(write_only, whole, digest, nullptr, &error), EnvelopeHashing::read_error);
    EXPECT_EQ(error, EBADF);
    EXPECT_EQ(hash_envelope(write_only, whole, digest, blake, &error), EnvelopeHashing::read_error);
    EXPECT_EQ(error, EBADF);
    close(write_only);

    // Ranges past the file's end, as when it is cut while it is checked.
    const int fd = open(file.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The ranges claim one leaf more than the file holds. Reading at the end of a file returns 0
    // bytes and sets no errno, so the early end is reported as EIO.
    const CoveredRanges longer = covered_ranges(bytes.size() + ENVELOPE_LEAF_SIZE, 0, bytes.size() + ENVELOPE_LEAF_SIZE);
    EXPECT_EQ(hash_envelope(fd, longer, digest, nullptr, &error), EnvelopeHashing::read_error);
    EXPECT_EQ(error, EIO);
    close(fd);

    // The tools: a reader that fails on one leaf fails the whole.
    const cli::ReadAt failing = [&](std::uint64_t at, unsigned char* out, std::size_t n) -> std::size_t {
        // Only reads that start in the second leaf fail. The first and last can be read, so the
        // failure has to be kept even when other leaves succeed.
        if (at >= ENVELOPE_LEAF_SIZE && at < 2 * ENVELOPE_LEAF_SIZE) throw std::runtime_error("the disk failed");
        // The count is cut at the end of the data, as a real read would be. An offset past the end
        // would make the subtraction wrap, but the ranges used here stop at the data's size.
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes.size() - at));
        std::memcpy(out, bytes.data() + at, n);
        return n;
    };
    // Both ways of calling are tried, the tree digest alone and with BLAKE2b, and the reader's own
    // exception must reach the caller with its text unchanged.
    for (bool signed_too : {false, true}) {
        try {
            cli::hash_covered(failing, whole, signed_too);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "the disk failed");
        }
    }
}

}  // namespace
