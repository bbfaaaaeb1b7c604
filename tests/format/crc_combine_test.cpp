// The packing tool checksums each segment on its own thread and joins the
// CRCs; the read-back check compares the header with that join, so the join
// must equal the CRC of the whole content for every split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "zuk/format/crc32.h"
#include "zuk/format/crc32_combine.h"

namespace {

std::uint32_t crc_of(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    return zuk::format::crc32(bytes.data() + from, to - from);
}

TEST(CrcCombine, JoinedPiecesGiveTheCrcOfTheWhole) {
    std::mt19937 random(20261224);
    std::vector<std::uint8_t> bytes((std::size_t{1} << 20) + 12345);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::uint32_t whole = crc_of(bytes, 0, bytes.size());
    // Empty pieces on either side, pieces shorter than a byte of the
    // multiplier's table, and cuts at and around powers of two.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{255},
                                  std::size_t{4096}, std::size_t{65537}, std::size_t{1} << 20, bytes.size() - 1,
                                  bytes.size()}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(zuk::format::crc32_combine(crc_of(bytes, 0, cut), crc_of(bytes, cut, bytes.size()), bytes.size() - cut),
                  whole);
    }
    // Many segments joined in order, as the packing tool does.
    std::uint32_t joined = crc_of(bytes, 0, 0);
    for (std::size_t at = 0; at < bytes.size(); at += 100000) {
        const std::size_t end = std::min(bytes.size(), at + 100000);
        joined = zuk::format::crc32_combine(joined, crc_of(bytes, at, end), end - at);
    }
    EXPECT_EQ(joined, whole);
}

}  // namespace
