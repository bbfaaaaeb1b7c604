// The parse of the thorough levels: the matches of every position of a
// segment are gathered first, then the cheapest way through the segment is
// worked out under the symbol costs, in rounds, each round's costs taken
// from the symbols the round before chose.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/block_splitter.h"
#include "writer/symbol_costs.h"
#include "writer/tree_matcher.h"

namespace zuk::detail {

class OptimalParser {
public:
    // `depth`: tree nodes visited per search; `nice`: a match this long
    // ends the search; `passes`: rounds of costs.
    OptimalParser(const std::uint8_t* data, unsigned max_offset, unsigned depth, unsigned nice, unsigned passes,
                  BlockSplitter& out);

    // Parses from `pos` on until `stop`: matches may reach up to `end`.
    // Returns the position after the last symbol, `stop` or a little past
    // it when a match runs over.
    std::int32_t run(std::int32_t pos, std::int32_t stop, std::int32_t end);

    // The buffer's bytes moved `shift` positions towards its start.
    void slide(std::int32_t shift);

private:
    // Gathers the matches of the `n` positions from `pos`.
    void find_matches(std::int32_t pos, std::int32_t n, std::int32_t end);
    // The cheapest parse of the `n` positions from `pos` under the current
    // costs, into choice_.
    void cheapest_path(std::int32_t pos, std::int32_t n);

    const std::uint8_t* data_;
    TreeMatchFinder finder_;
    unsigned depth_, nice_, passes_;
    SymbolCosts costs_;
    BlockSplitter& out_;
    std::int32_t inserted_ = 0;  // positions below this are in the tree

    // Per segment: the matches found at each position, the cost from each
    // position to the segment's end, and the choice that gives it (length 0:
    // a literal).
    std::vector<Match> matches_;
    std::vector<std::uint32_t> first_match_;
    std::vector<std::uint8_t> skipped_;  // inside a long match: not searched
    std::vector<std::uint32_t> cost_;
    std::vector<Match> choice_;
};

}  // namespace zuk::detail
