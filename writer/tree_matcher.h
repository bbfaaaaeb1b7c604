// A match finder for the thorough levels: the positions of the window that
// share a four-byte hash are kept in a binary search tree ordered by the
// bytes that follow them, newest at the root.  One walk from the root, which
// also puts the new position at the root, meets the longest match of each
// distance class in turn, so a deep search costs about what a short hash
// chain does; and a table of the latest position of each three-byte prefix
// gives the nearest three-byte match.
//
// Every position must go through advance() or skip(), in increasing order:
// that is how it enters the tree.  Positions are offsets into the encoder's
// input buffer; `slide` moves them when the buffer's bytes move.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/block_writer.h"
#include "writer/lz_matcher.h"

namespace zuk::detail {

class TreeMatchFinder {
public:
    // Nodes are kept for this many positions; a slide of the buffer must
    // move it by a multiple of this.
    static constexpr unsigned RING = MatchFinder::RING;

    // `data`: the input buffer (it must not move); `max_offset`: the
    // farthest a match may reach back, at most RING - 1.
    TreeMatchFinder(const std::uint8_t* data, unsigned max_offset);

    // Adds `pos` to the tree and writes every match at it that is longer
    // than all nearer ones, in order of growing length (so of growing
    // offset), at most `limit` bytes (the bytes left in the input, or
    // fewer); returns their count.  The walk visits up to `depth` earlier
    // positions and ends at a match of `nice` bytes.  `out` needs room for
    // MAX_MATCH entries.
    unsigned advance(std::int32_t pos, unsigned limit, unsigned depth, unsigned nice, Match* out) {
        return walk<true>(pos, limit, depth, nice, out);
    }
    // Adds `pos` to the tree without reporting its matches.
    void skip(std::int32_t pos, unsigned limit, unsigned depth, unsigned nice) {
        walk<false>(pos, limit, depth, nice, nullptr);
    }

    // The buffer's bytes moved `shift` positions towards its start.
    void slide(std::int32_t shift);

private:
    static constexpr unsigned HASH4_BITS = 16;
    static constexpr unsigned HASH3_BITS = 17;
    // Below every position a search may reach: an empty slot.
    static constexpr std::int32_t NONE = INT32_MIN / 2;

    template <bool REPORT>
    unsigned walk(std::int32_t pos, unsigned limit, unsigned depth, unsigned nice, Match* out);

    std::int32_t* children(std::int32_t pos) {
        return &child_[2 * (static_cast<std::uint32_t>(pos) & (RING - 1))];
    }

    const std::uint8_t* data_;
    std::int32_t max_offset_;
    std::vector<std::int32_t> head4_;  // the tree's root for each four-byte hash
    std::vector<std::int32_t> head3_;  // latest position of each three-byte hash
    // Ring of nodes: [2k] the subtree of smaller byte strings, [2k + 1] of larger.
    std::vector<std::int32_t> child_;
};

}  // namespace zuk::detail
