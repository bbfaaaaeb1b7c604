// The format's CRC-32: the folding form against the table form, which
// defines it.  The module's CRC register over it is tested in
// tests/module/archive_test.cpp.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zuk/format/crc32.h"

namespace {

using zuk::format::CRC_PRESET;
using zuk::format::crc_folding_supported;
using zuk::format::crc_update_folding;
using zuk::format::crc_update_table;

// The check value of the CRC-32 catalogue: "123456789" gives 0xCBF43926, in
// every form and in pieces of any size.
TEST(Crc, CheckValueInEveryForm) {
    const unsigned char text[] = "123456789";
    EXPECT_EQ(zuk::format::crc32(text, 9), 0xCBF43926u);
    EXPECT_EQ(crc_update_table(CRC_PRESET, text, 9) ^ CRC_PRESET, 0xCBF43926u);
    std::uint32_t r = CRC_PRESET;
    for (unsigned i = 0; i < 9; ++i) r = zuk::format::crc_update(r, text + i, 1);
    EXPECT_EQ(r ^ CRC_PRESET, 0xCBF43926u);
}

std::vector<unsigned char> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> data(n);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    return data;
}

TEST(CrcFolding, EqualsTheTableFormAtEveryLengthAndAlignment) {
    if (!crc_folding_supported()) GTEST_SKIP() << "no carry-less multiplication on this processor";
    auto data = random_bytes(70000, 11);
    std::mt19937 rng(3);
    // Every length around the fold sizes (16, 64) at every alignment of a
    // 16-byte load, then random lengths up to the largest block, and random
    // running values.
    for (std::size_t len = 0; len <= 300; ++len)
        for (std::size_t offset = 0; offset < 16; ++offset)
            ASSERT_EQ(crc_update_folding(CRC_PRESET, data.data() + offset, len),
                      crc_update_table(CRC_PRESET, data.data() + offset, len))
                << len << "@" << offset;
    for (int i = 0; i < 2000; ++i) {
        std::size_t len = rng() % 65536;
        std::size_t offset = rng() % (data.size() - len + 1);
        std::uint32_t r = static_cast<std::uint32_t>(rng());
        ASSERT_EQ(crc_update_folding(r, data.data() + offset, len), crc_update_table(r, data.data() + offset, len))
            << len << "@" << offset;
    }
}

}  // namespace
