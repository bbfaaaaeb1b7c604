// Turns the input into literals and matches.  The parser works through the
// encoder's input buffer as far as it is told, keeps its place between calls,
// and hands each symbol to the block splitter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "writer/block_splitter.h"
#include "writer/encoder.h"
#include "writer/lz_matcher.h"
#include "writer/optimal_parse.h"
#include "writer/symbol_costs.h"

namespace zuk::detail {

// Effort of the match search per level.
struct LevelParams {
    unsigned chain;       // chain links (shortest path: tree nodes) followed per search; 0: literals only
    unsigned miss_chain;  // chain links followed next to a position that had no match worth its bits
    unsigned nice;        // a match this long ends the search
    unsigned lazy_limit;  // a match this long is taken without looking further; 0: greedy
    unsigned good;        // while the match in hand is this long, lazy searches follow a quarter chain
    unsigned two_ahead;   // while the match in hand is shorter, lazy search looks two positions ahead; 0: one
    unsigned passes;      // not 0: shortest-path parse with this many rounds of costs
    unsigned split_step;  // symbols per step of the block splitter's cuts
};

LevelParams level_params(int level);

// The farthest a match may reach when a larger window is measured; the match
// finder's ring holds links that far back.
constexpr unsigned MAX_MEASURED_DISTANCE = MatchFinder::RING - 1;

class Parser {
public:
    Parser(const std::uint8_t* data, const EncoderOptions& options, BlockSplitter& out);

    // Parses every position before `stop`; matches may reach up to `end`,
    // the end of the valid bytes.  Unless `stop` is `end`, `end` lies at
    // least LOOKAHEAD bytes past `stop`.
    void run(std::int32_t stop, std::int32_t end);

    // Parsing begins at `at`: the bytes before it are only there to be
    // matched.  Called before the first run.
    void start_at(std::int32_t at) { pos_ = at; }

    // The next position to parse.
    std::int32_t position() const { return pos_; }

    // The buffer's bytes moved `shift` positions towards its start.
    void slide(std::int32_t shift);

    static constexpr std::int32_t LOOKAHEAD = 2 * MAX_MATCH + 8;

private:
    void literal(std::int32_t at);
    void match(Match m);
    // Bits saved by coding m at `at` instead of its bytes as literals.
    std::int64_t gain(std::int32_t at, Match m) const;
    // The longest match at `at` longer than `better_than`; the positions
    // up to `at` join the finder's tables.
    Match search(std::int32_t at, unsigned better_than, unsigned chain, std::int32_t end);
    void insert_to(std::int32_t to, std::int32_t end);
    void run_literals(std::int32_t stop);
    void run_lazy(std::int32_t stop, std::int32_t end);

    const std::uint8_t* data_;
    LevelParams params_;
    std::optional<MatchFinder> finder_;  // the lazy and greedy levels' finder
    SymbolCosts costs_;
    BlockSplitter& out_;
    std::int32_t pos_ = 0;       // next position to parse
    std::int32_t inserted_ = 0;  // positions below this are in the finder's tables
    std::unique_ptr<OptimalParser> optimal_;  // the shortest-path levels' parser
};

}  // namespace zuk::detail
