// The large-size extension's layout: its bytes and the checks a reader
// makes.  tests/module/large_entries_test.cpp runs the module on entries that
// carry it, tests/large/ on real large files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zuk/format/crc32.h"
#include "zuk/format/large_size.h"
#include "tests/support/archive_builder.h"

namespace {

using zuk::large_extension;

// Tests the large-size extension at three levels: the exact bytes written, the size at which it is
// needed, and the checks that make a reader drop it. The layout test compares built data with a
// fixed byte list and parses it back. The parse tests then change a good extension in one place at
// a time, or vary the facts of the entry that carries it. The CRC helper serves both sides, giving
// the trailer that should be stored and the one a reader works out.
std::uint32_t crc_of(const zuk::Bytes& b) { return zuk::format::crc32(b.data(), b.size()); }

// The last CRC handed over is worked out from the data, so the caller's trailer alone decides
// whether the two agree.
bool parses(const zuk::Bytes& data, std::uint32_t trailer, LargeSize* out) {
    return parse_large_size(data.data(), data.size(), trailer, crc_of(data), out);
}

TEST(LargeSizeLayout, BytesAreTheDocumentedOnes) {
    const zuk::Bytes data = large_extension(0x0000000140000000, 0x0000000123456789, 0xCAFEF00D);
    // The 29 bytes put the version at index 8, the sizes at 9 and 17 and the file CRC at 25, low
    // byte first. The top bytes of the two sizes are therefore at 16 and 24, which the damage
    // cases below rely on.
    const zuk::Bytes expected = {'D',  'E',  'V',  'A',  'D',  'E',  'L',  'S',  1,     // signature, version
                                 0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00,         // original size
                                 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00,         // compressed size
                                 0x0D, 0xF0, 0xFE, 0xCA};                                // file CRC-32
    EXPECT_EQ(data, expected);
    LargeSize back;
    ASSERT_TRUE(parses(data, crc_of(data), &back));
    EXPECT_EQ(back.original_size, 0x140000000u);
    EXPECT_EQ(back.compressed_size, 0x123456789u);
    EXPECT_EQ(back.file_crc, 0xCAFEF00Du);
    // Sizes of 2^63 and more are not written.
    LargeSize too_big;
    too_big.original_size = LARGE_SIZE_MAX + 1;
    unsigned char out[LARGE_SIZE_DATA_SIZE];
    EXPECT_EQ(encode_large_size(too_big, out), 0u);
}

TEST(LargeSizeLayout, NeededOnlyAbove31Bits) {
    // The limit is the same for both sizes, and one of them at 2^31 (0x80000000) is enough.
    EXPECT_FALSE(needs_large_size(0x7FFFFFFF, 0x7FFFFFFF));
    EXPECT_TRUE(needs_large_size(0x80000000, 10));
    EXPECT_TRUE(needs_large_size(10, 0x80000000));
}

TEST(LargeSizeParse, AnythingWrongIsIgnored) {
    const zuk::Bytes good = large_extension(5, 6, 7);
    struct Case {
        const char* what;
        zuk::Bytes data;
        bool bad_trailer;
    };
    std::vector<Case> cases;
    // Each case starts again from the good bytes, so a refusal can come from one fault only.
    zuk::Bytes d = good;
    d[0] = 'X';
    cases.push_back({"signature", d, false});
    d = good;
    d[8] = 2;
    cases.push_back({"a later version", d, false});
    d = good;
    d.push_back(0);
    cases.push_back({"one byte more", d, false});
    d = good;
    d.pop_back();
    cases.push_back({"one byte less", d, false});
    cases.push_back({"trailer", good, true});
    d = good;
    d[16] = 0x80;  // original size 2^63 + 5
    cases.push_back({"original size of 2^63", d, false});
    d = good;
    d[24] = 0x80;
    cases.push_back({"compressed size of 2^63", d, false});
    for (const Case& c : cases) {
        LargeSize out;
        out.original_size = 99;
        // The trailer is made from the changed bytes, so it matches except in the trailer case,
        // where one bit is flipped. Otherwise a CRC mismatch would hide the check being tested.
        const std::uint32_t trailer = crc_of(c.data) ^ (c.bad_trailer ? 1u : 0u);
        EXPECT_FALSE(parses(c.data, trailer, &out)) << c.what;
        EXPECT_EQ(out.original_size, 99u) << c.what << ": left as it was";
    }
}

TEST(LargeSizeParse, ExtensionMustAgreeWithItsEntry) {
    struct Case {
        const char* what;
        LargeEntryFacts facts;
        bool fits;
    };
    // The facts run type, original size, compressed size, file CRC. Types 0 and 1 fit, and only
    // with both sizes 0 and the CRC 0xFFFFFFFF.
    const Case cases[] = {
        {"binary entry with the base values", {0, 0, 0, 0xFFFFFFFF}, true},
        {"text entry with the base values", {1, 0, 0, 0xFFFFFFFF}, true},
        {"directory", {3, 0, 0, 0xFFFFFFFF}, false},
        {"main header's type", {2, 0, 0, 0xFFFFFFFF}, false},
        {"original size not 0", {0, 1, 0, 0xFFFFFFFF}, false},
        {"compressed size not 0", {0, 0, 1, 0xFFFFFFFF}, false},
        {"file CRC not the base value", {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(large_size_fits_entry(c.facts), c.fits) << c.what;
}

}  // namespace
