// Finds earlier occurrences of the bytes at a position within the window, by
// hash chains over three-byte prefixes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zuk::detail {

class MatchFinder {
public:
    // `max_offset`: the farthest a match may reach back (coded distance + 1).
    MatchFinder(const std::uint8_t* data, std::size_t size, unsigned max_offset);

    // Adds `pos` to its chain.  Positions must be added in increasing order.
    void insert(std::size_t pos);

    // The longest match for `pos` that is longer than `better_than`, looking
    // at up to `chain` earlier positions and stopping at `nice` bytes.
    // Returns the length (0 when none is longer) and sets *offset.  `pos`
    // must already be inserted.
    unsigned longest(std::size_t pos, unsigned better_than, unsigned chain, unsigned nice, unsigned* offset) const;

    // The bytes at `pos` that a match can still cover.
    unsigned limit(std::size_t pos) const;

private:
    static constexpr unsigned HASH_BITS = 15;
    static constexpr unsigned RING_BITS = 15;  // 32768 > largest offset 26624
    unsigned hash(std::size_t pos) const;

    const std::uint8_t* data_;
    std::size_t size_;
    unsigned max_offset_;
    std::vector<std::int64_t> head_;
    std::vector<std::int64_t> prev_;
};

}  // namespace zuk::detail
