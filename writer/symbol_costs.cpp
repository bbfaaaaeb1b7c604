// Costs from counts: a symbol seen f times among n costs about log2(n / f)
// bits.  The counts are halved at every update, so the costs follow the last
// two thousand symbols or so.  Before any symbol is seen, a neutral start: every
// literal 8 bits, short matches cheaper than long ones, near distances
// cheaper than far ones.
#include "writer/symbol_costs.h"

#include <algorithm>
#include <bit>

namespace zuk::detail {

namespace {

// log2(x) for x >= 1, to within 0.008: the float's exponent, and for its
// mantissa 1 + f, f + 0.3466 f (1 - f).  Plain arithmetic without a table
// or a branch, so that a whole table of costs is computed in vector
// registers: the costs are recomputed every thousand symbols.
float log2_approx(float x) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const float f = std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F800000u) - 1.0f;
    return static_cast<float>(static_cast<std::int32_t>(bits >> 23) - 127) + f + 0.3466f * f * (1.0f - f);
}

// Costs from the counts of n symbols, between 1 and 16 bits; an unseen
// symbol costs as if seen half a time.  Counts and total are doubled so
// that half a time is 1; counts stay far below 2^30.
void costs_from_counts(const std::uint32_t* count, std::uint32_t* cost, unsigned n) {
    std::uint64_t total = 0;
    for (unsigned s = 0; s < n; ++s) total += count[s];
    const float log_total = log2_approx(std::max(2.0f * static_cast<float>(total), 1.0f));
    for (unsigned s = 0; s < n; ++s) {
        const std::uint32_t c = count[s];
        // Converted through a signed value: the vector unit converts those.
        const auto doubled = static_cast<float>(static_cast<std::int32_t>(2 * c | (c == 0)));
        const auto units = static_cast<std::int32_t>((log_total - log2_approx(doubled)) * COST_UNIT);
        cost[s] = static_cast<std::uint32_t>(std::clamp<std::int32_t>(units, COST_UNIT, 16 * COST_UNIT));
    }
}

}  // namespace

SymbolCosts::SymbolCosts() {
    for (unsigned s = 0; s < 256; ++s) litlen_count_[s] = 8;
    for (unsigned s = 256; s < LITLEN_COUNT; ++s) litlen_count_[s] = std::max(1u, 64u >> std::min(6u, (s - 256) / 3));
    for (unsigned p = 0; p < DISTANCE_COUNT; ++p) distance_count_[p] = 8;
    update();
}

void SymbolCosts::set_counts(const std::uint32_t* litlen, const std::uint32_t* distance) {
    std::copy(litlen, litlen + LITLEN_COUNT, litlen_count_);
    std::copy(distance, distance + DISTANCE_COUNT, distance_count_);
    update();
}

void SymbolCosts::update() {
    since_update_ = 0;
    costs_from_counts(litlen_count_, litlen_, LITLEN_COUNT);
    costs_from_counts(distance_count_, distance_, DISTANCE_COUNT);
    for (unsigned p = 2; p < DISTANCE_COUNT; ++p) distance_[p] += (p - 1) * COST_UNIT;  // the extra bits
    std::uint64_t literal_weight = 0, literal_cost = 0;
    for (unsigned s = 0; s < 256; ++s) {
        literal_weight += litlen_count_[s];
        literal_cost += std::uint64_t{litlen_count_[s]} * litlen_[s];
    }
    average_literal_ = literal_weight == 0 ? 8 * COST_UNIT : static_cast<std::uint32_t>(literal_cost / literal_weight);
    for (std::uint32_t& c : litlen_count_) c /= 2;
    for (std::uint32_t& c : distance_count_) c /= 2;
}

}  // namespace zuk::detail
