// What the parser believes a literal or a match will cost once coded: bit
// costs taken from the symbols it has just emitted, so that its choices
// follow the codes the next blocks are likely to get.
#pragma once

#include <cstdint>

#include "writer/block_writer.h"

namespace zuk::detail {

// Costs are in sixteenths of a bit.
constexpr unsigned COST_UNIT = 16;

class SymbolCosts {
public:
    SymbolCosts();

    std::uint32_t literal(std::uint8_t byte) const { return litlen_[byte]; }
    std::uint32_t length(unsigned len) const { return litlen_[len + 253]; }
    // A match copying from `offset` bytes back (coded distance offset - 1),
    // extra bits included.
    std::uint32_t distance(unsigned offset) const { return distance_[distance_class(offset - 1)]; }
    // length_table()[len]: the cost of length len.
    const std::uint32_t* length_table() const { return litlen_ + 253; }
    std::uint32_t match(unsigned len, unsigned offset) const { return length(len) + distance(offset); }

    // Counts an emitted symbol; every so often the costs are recomputed
    // from the recent counts.
    void count_literal(std::uint8_t byte) {
        ++litlen_count_[byte];
        tick();
    }
    void count_match(unsigned len, unsigned offset) {
        ++litlen_count_[len + 253];
        ++distance_count_[distance_class(offset - 1)];
        tick();
    }

    // Replaces the counts with those of a run of symbols and recomputes the
    // costs from them alone.
    void set_counts(const std::uint32_t* litlen, const std::uint32_t* distance);

    // Bytes with no symbol cost this much on average (for long spans).
    std::uint32_t average_literal() const { return average_literal_; }

private:
    static constexpr unsigned UPDATE_EVERY = 1024;
    void tick() {
        if (++since_update_ == UPDATE_EVERY) update();
    }
    void update();

    std::uint32_t litlen_[LITLEN_COUNT];
    std::uint32_t distance_[DISTANCE_COUNT];  // by class, with the class's extra bits
    std::uint32_t litlen_count_[LITLEN_COUNT];
    std::uint32_t distance_count_[DISTANCE_COUNT];
    std::uint32_t average_literal_ = 8 * COST_UNIT;
    unsigned since_update_ = 0;
};

}  // namespace zuk::detail
