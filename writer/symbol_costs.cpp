// Costs from counts: a symbol seen f times among n costs about log2(n / f)
// bits.  The counts are halved at every update, so the costs follow the last
// few thousand symbols.  Before any symbol is seen, a neutral start: every
// literal 8 bits, short matches cheaper than long ones, near distances
// cheaper than far ones.
#include "writer/symbol_costs.h"

#include <algorithm>
#include <cmath>

namespace zuk::detail {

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
    std::uint64_t total = 0;
    for (std::uint32_t c : litlen_count_) total += c;
    // An unseen symbol costs as if seen half a time.
    const double base = std::log2(static_cast<double>(total) * 2);
    std::uint64_t literal_weight = 0, literal_cost = 0;
    for (unsigned s = 0; s < LITLEN_COUNT; ++s) {
        const std::uint32_t c = litlen_count_[s];
        const double bits = c == 0 ? base : std::log2(static_cast<double>(total) / c);
        litlen_[s] = static_cast<std::uint32_t>(std::clamp(bits, 1.0, 16.0) * COST_UNIT);
        if (s < 256) {
            literal_weight += c;
            literal_cost += std::uint64_t{c} * litlen_[s];
        }
        litlen_count_[s] = c / 2;
    }
    average_literal_ = literal_weight == 0 ? 8 * COST_UNIT : static_cast<std::uint32_t>(literal_cost / literal_weight);

    total = 0;
    for (std::uint32_t c : distance_count_) total += c;
    const double dbase = std::log2(static_cast<double>(total) * 2 + 2);
    for (unsigned p = 0; p < DISTANCE_COUNT; ++p) {
        const std::uint32_t c = distance_count_[p];
        const double bits = c == 0 ? dbase : std::log2(static_cast<double>(total) / c);
        const unsigned extra = p > 1 ? p - 1 : 0;
        distance_[p] = static_cast<std::uint32_t>(std::clamp(bits, 1.0, 16.0) * COST_UNIT) + extra * COST_UNIT;
        distance_count_[p] = c / 2;
    }
}

}  // namespace zuk::detail
