// The parser's cost model: bit costs from symbol counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "writer/symbol_costs.h"

namespace zuk::detail {
namespace {

double units(double bits) { return bits * COST_UNIT; }

TEST(SymbolCosts, ACostIsTheLog2OfHowRareTheSymbolIsWithinOneToSixteenBits) {
    constexpr std::uint8_t a = 'a', b = 'b', c = 'c';
    std::uint32_t litlen[LITLEN_COUNT] = {};
    std::uint32_t distance[DISTANCE_COUNT] = {};
    litlen[a] = 512;  // half of all symbols: 1 bit
    litlen[b] = 128;  // 3 bits
    litlen[c] = 3;    // log2(1024 / 3) bits
    litlen[LITLEN_COUNT - 1] = 381;
    distance[4] = 1;  // the only distance class seen: clamped to 1 bit
    SymbolCosts costs;
    costs.set_counts(litlen, distance);
    EXPECT_EQ(costs.literal('a'), units(1));
    EXPECT_EQ(costs.literal('b'), units(3));
    EXPECT_NEAR(costs.literal('c'), units(std::log2(1024.0 / 3)), 1.0);
    EXPECT_EQ(costs.literal('d'), units(11));  // unseen: as if seen half a time
    // Class 4 (offsets 9..16) sends 3 extra bits.
    EXPECT_EQ(costs.distance(9), units(1 + 3));
    EXPECT_EQ(costs.distance(16), units(1 + 3));
    EXPECT_EQ(costs.distance(17), units(1 + 4));  // unseen among 1: log2(1 / 0.5) bits, and 4 extra

    litlen[a] = 1u << 20;
    costs.set_counts(litlen, distance);
    EXPECT_EQ(costs.literal('a'), units(1));
    EXPECT_EQ(costs.literal('d'), units(16));
}

TEST(SymbolCosts, CostsFollowTheSymbolsCountedLately) {
    SymbolCosts costs;
    const std::uint32_t neutral = costs.literal('x');
    for (int i = 0; i < 8192; ++i) costs.count_literal('x');
    EXPECT_LT(costs.literal('x'), neutral);
    EXPECT_EQ(costs.literal('x'), units(1));
    EXPECT_GT(costs.literal('y'), neutral);
    for (int i = 0; i < 8192; ++i) costs.count_match(10, 1000);
    EXPECT_GT(costs.literal('x'), units(1));
    EXPECT_LT(costs.match(10, 1000), costs.match(11, 1000));
    EXPECT_LT(costs.match(10, 1000), costs.match(10, 10));
}

}  // namespace
}  // namespace zuk::detail
