// The Unix metadata extension's bytes: exact layout, round trips of every
// kind, and every way an extension can be wrong, each of which must leave it
// unused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "zuk/format/unix_metadata.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a valid record that tests then spoil field by field. The link is copied by its length,
// not as a C string, so a NUL inside it reaches the encoder. Nothing checks the length here: a
// link must fit the record's array.
UnixMetadata metadata(UnixKind kind, const std::string& link = "") {
    UnixMetadata m;
    m.kind = kind;
    m.mode = 0755;
    m.mtime_seconds = 1700000000;
    m.mtime_nanoseconds = 123456789;
    m.link_length = static_cast<std::uint16_t>(link.size());
    std::memcpy(m.link, link.data(), link.size());
    return m;
}

// An empty result means that the encoder refused the record, since it returns the number of bytes
// written and 0 for a refusal.
Bytes encoded(const UnixMetadata& m) {
    Bytes out(UNIX_METADATA_MAX_SIZE);
    out.resize(encode_unix_metadata(m, out.data()));
    return out;
}

// Takes the CRC-32 from the bytes as they are now and passes it for both values, so altered data
// gets past the CRC comparison and has to be refused by the checks on its fields.
bool parses(const Bytes& data, UnixMetadata* out) {
    const std::uint32_t crc = zuk::crc32(data.data(), data.size());
    return parse_unix_metadata(data.data(), data.size(), crc, crc, out);
}

TEST(UnixMetadataLayout, BytesAreTheDocumentedOnes) {
    UnixMetadata m = metadata(UnixKind::symlink, "lib.so.1");
    m.mode = 04755;
    m.mtime_seconds = -2;  // 1969-12-31 23:59:58
    m.mtime_nanoseconds = 0x01020304;
    // Numbers are little-endian: mode 04755 is 0x09ED, stored as ED 09, and -2 is FE followed by
    // seven FF, a signed 64-bit count that reaches before 1970. Kind 2 is the symlink, and the
    // link has its length in front and no NUL behind. The fixed part is 8 + 1 + 1 + 1 + 2 + 8 + 4
    // + 2 = 27 bytes.
    const Bytes expected = {'D', 'E', 'V', 'A', 'D', 'E', 'U', 'X', 1, 2, 0, 0xED, 0x09,
                            0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01,
                            8, 0, 'l', 'i', 'b', '.', 's', 'o', '.', '1'};
    EXPECT_EQ(encoded(m), expected);
}

TEST(UnixMetadataLayout, EveryKindComesBackWhole) {
    UnixMetadata linked = metadata(UnixKind::file);
    linked.flags = UNIX_FLAG_LINKED;
    UnixMetadata far_future = metadata(UnixKind::directory);
    far_future.mtime_seconds = INT64_MAX;
    far_future.mode = 07777;
    // The cases sit on the limits: the largest time and mode, and links of exactly the longest
    // length for their kind. The bytes above 0x7F in a target must come back unchanged.
    const std::vector<UnixMetadata> cases = {
        metadata(UnixKind::file), linked, far_future, metadata(UnixKind::symlink, "/usr/lib/\xC3\xA9t\xC3\xA9"),
        metadata(UnixKind::symlink, std::string(UNIX_SYMLINK_MAX, 'x')),
        metadata(UnixKind::hard_link, "DIR\\FIRST.BIN"),
        metadata(UnixKind::hard_link, std::string(UNIX_HARDLINK_MAX, 'h'))};
    for (const UnixMetadata& m : cases) {
        const Bytes data = encoded(m);
        ASSERT_EQ(data.size(), UNIX_METADATA_FIXED_SIZE + m.link_length);
        UnixMetadata back;
        ASSERT_TRUE(parses(data, &back));
        EXPECT_EQ(back.kind, m.kind);
        EXPECT_EQ(back.flags, m.flags);
        EXPECT_EQ(back.mode, m.mode);
        EXPECT_EQ(back.mtime_seconds, m.mtime_seconds);
        EXPECT_EQ(back.mtime_nanoseconds, m.mtime_nanoseconds);
        EXPECT_EQ(std::string(back.link, back.link_length), std::string(m.link, m.link_length));
        // The stored link has no NUL, so the parser must add one. At the longest length this also
        // needs one more element in the array than the link has characters.
        EXPECT_EQ(back.link[back.link_length], '\0');
    }
}

TEST(UnixMetadataLayout, FieldsThatCannotBeStoredAreRefusedByTheEncoder) {
    UnixMetadata wide_mode = metadata(UnixKind::file);
    // One more than 07777, the highest mode that is accepted.
    wide_mode.mode = 010000;
    UnixMetadata flagged_dir = metadata(UnixKind::directory);
    flagged_dir.flags = UNIX_FLAG_LINKED;
    UnixMetadata nul_link = metadata(UnixKind::symlink, std::string("a\0b", 3));
    // The last three cases tie the link to the kind: a symlink needs a target, a plain file may
    // not have one, and a hard link's name has its own limit.
    const std::vector<UnixMetadata> cases = {
        wide_mode, flagged_dir, nul_link, metadata(UnixKind::symlink), metadata(UnixKind::file, "x"),
        metadata(UnixKind::hard_link, std::string(UNIX_HARDLINK_MAX + 1, 'h'))};
    for (const UnixMetadata& m : cases) {
        unsigned char out[UNIX_METADATA_MAX_SIZE];
        EXPECT_EQ(encode_unix_metadata(m, out), 0u);
    }
}

// One byte changed, or the size, or the CRC: never taken, and the output
// record left as it was.
TEST(UnixMetadataParse, AnythingWrongIsIgnored) {
    const Bytes good = encoded(metadata(UnixKind::symlink, "target"));
    struct Case {
        const char* what;
        std::size_t offset;
        unsigned char value;
    };
    // The good data is 33 bytes, the link "target" starting at 27. The nanoseconds 123456789 are
    // 0x075BCD15; a top byte of 0x3C makes them 1012649237, past a full second. Mode 0755 is
    // 0x01ED, and 0x10 in its high byte gives 0x10ED, above 07777. A link length of 7 asks for 34
    // bytes.
    const std::vector<Case> byte_changes = {
        {"signature", 0, 'd'},       {"signature end", 7, 'Y'},   {"version 0", 8, 0},
        {"version 2", 8, 2},         {"kind 4", 9, 4},            {"unknown flag", 10, 0x02},
        {"linked symlink", 10, 0x01}, {"mode above 07777", 12, 0x10}, {"nanoseconds", 24, 0x3C},
        {"link length", 25, 7},      {"NUL in link", 28, 0},      {"directory with link", 9, 1},
    };
    for (const Case& c : byte_changes) {
        Bytes data = good;
        data[c.offset] = c.value;
        UnixMetadata out;
        // A mode that the good data doesn't hold (it has 0755), so a parser that writes fields
        // before it has checked them all is noticed.
        out.mode = 0123;
        EXPECT_FALSE(parses(data, &out)) << c.what;
        EXPECT_EQ(out.mode, 0123) << c.what;
    }
    UnixMetadata out;
    const std::uint32_t crc = zuk::crc32(good.data(), good.size());
    EXPECT_FALSE(parse_unix_metadata(good.data(), good.size(), crc ^ 1, crc, &out)) << "trailer";
    // Both CRC values agree here although a byte is gone, so only the length can give the cut
    // away: 32 bytes where the link length asks for 33.
    EXPECT_FALSE(parse_unix_metadata(good.data(), good.size() - 1, crc, crc, &out)) << "short";
    Bytes longer = good;
    longer.push_back('x');
    EXPECT_FALSE(parses(longer, &out)) << "longer than the link says";
    EXPECT_FALSE(parses(Bytes(good.begin(), good.begin() + 26), &out)) << "below the fixed part";
    EXPECT_FALSE(parses(Bytes(UNIX_METADATA_MAX_SIZE + 1, 0), &out)) << "too long";
    // A hard link name one longer than a stored name can be.
    Bytes long_hard = encoded(metadata(UnixKind::symlink, std::string(UNIX_HARDLINK_MAX + 1, 'h')));
    // The encoder refuses a hard link this long, so the data is made as a symlink and its kind
    // byte changed from 2 to 3 afterwards. The helper takes the CRC anew, which leaves the length
    // as the reason for refusal.
    long_hard[9] = 3;
    EXPECT_FALSE(parses(long_hard, &out)) << "hard link of 512";
}

TEST(UnixMetadataParse, ExtensionMustAgreeWithItsEntry) {
    const UnixMetadata link = metadata(UnixKind::symlink, "target");
    const std::uint32_t link_crc = zuk::crc32(reinterpret_cast<const unsigned char*>("target"), 6);
    struct Case {
        UnixMetadata m;
        UnixEntryFacts entry;
        bool fits;
    };
    // An entry is given as its file type, size and CRC-32. A symlink's target is also the entry's
    // data, so "target" needs size 6 and the CRC-32 of those six bytes. A hard link must have no
    // data, and type 3 goes with a directory alone.
    const std::vector<Case> cases = {
        {metadata(UnixKind::file), {0, 10, 1}, true},
        {metadata(UnixKind::file), {1, 10, 1}, true},
        {metadata(UnixKind::file), {3, 0, 0}, false},
        {metadata(UnixKind::directory), {3, 0, 0}, true},
        {metadata(UnixKind::directory), {0, 0, 0}, false},
        {link, {0, 6, link_crc}, true},
        {link, {1, 6, link_crc}, false},         // a text entry would be changed on the way
        {link, {0, 7, link_crc}, false},         // data longer than the target
        {link, {0, 6, link_crc ^ 1}, false},     // data other than the target
        {metadata(UnixKind::hard_link, "A"), {0, 0, 0}, true},
        {metadata(UnixKind::hard_link, "A"), {0, 1, 0}, false},
        {metadata(UnixKind::hard_link, "A"), {3, 0, 0}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(unix_metadata_fits_entry(cases[i].m, cases[i].entry, link_crc), cases[i].fits) << i;
}

// The one test both readers apply to each extended header of an entry: the
// extension's own checks and its agreement with the entry; what it fills is
// left alone when either fails, so that the caller can try the next one.
TEST(UnixMetadataParse, TheWholeCheckIsTheExtensionsAndTheEntrysTogether) {
    const Bytes link = encoded(metadata(UnixKind::symlink, "target"));
    const std::uint32_t crc = zuk::crc32(link.data(), link.size());
    const std::uint32_t link_crc = zuk::crc32(reinterpret_cast<const unsigned char*>("target"), 6);
    // Starts as a directory so that the three refusals can be seen to leave it alone; the accepted
    // call then turns it into a symlink. Keep the refusals first, or the check on the kind between
    // them proves nothing.
    UnixMetadata out = metadata(UnixKind::directory);
    EXPECT_FALSE(unix_metadata_for_entry(link.data(), link.size(), crc ^ 1, {0, 6, link_crc}, &out));
    EXPECT_FALSE(unix_metadata_for_entry(link.data(), link.size(), crc, {0, 6, link_crc ^ 1}, &out));
    // Three bytes can't hold even the signature; the CRC values still agree, so the size has to be
    // checked.
    EXPECT_FALSE(unix_metadata_for_entry(link.data(), 3, crc, {0, 6, link_crc}, &out));
    EXPECT_EQ(out.kind, UnixKind::directory);
    ASSERT_TRUE(unix_metadata_for_entry(link.data(), link.size(), crc, {0, 6, link_crc}, &out));
    EXPECT_EQ(out.kind, UnixKind::symlink);
    EXPECT_STREQ(out.link, "target");
}

}  // namespace
