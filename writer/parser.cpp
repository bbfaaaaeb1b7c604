// Two ways to parse, chosen by the level: lazy parsing here, the shortest
// path in optimal_parse.cpp.
//
// Lazy parsing: a match found at a position is held back while the next
// position (or the one after) offers one that saves more bits; the bytes in
// between then go out as literals.  "Saves" is measured with the costs of
// the recent symbols, so a short match far back, whose distance costs more
// than its bytes would as literals, is not taken at all.
#include "writer/parser.h"

#include <algorithm>

namespace zuk::detail {

LevelParams level_params(int level) {
    static constexpr LevelParams LEVELS[10] = {
        // chain miss nice lazy good two_ahead passes split
        {0, 0, 0, 0, 0, 0, 0, 4096},            // 0: literals only
        {4, 4, 16, 0, 0, 0, 0, 4096},           // 1: greedy
        {8, 8, 32, 0, 0, 0, 0, 4096},           // 2
        {8, 8, 32, 8, 4, 0, 0, 4096},           // 3: lazy
        {12, 12, 32, 32, 6, 0, 0, 4096},        // 4
        {16, 16, 48, 48, 8, 6, 0, 4096},        // 5: lazy, two positions ahead
        {36, 9, 65, 64, 6, 6, 0, 4096},         // 6
        {8, 8, 64, 0, 0, false, 1, 2048},       // 7: shortest path (chain: tree nodes)
        {12, 12, 128, 0, 0, false, 1, 2048},    // 8
        {64, 64, 256, 0, 0, false, 2, 2048},    // 9
    };
    return LEVELS[std::clamp(level, 0, 9)];
}

Parser::Parser(const std::uint8_t* data, const EncoderOptions& options, BlockSplitter& out)
    : data_(data), params_(level_params(options.literals_only ? 0 : options.level)), out_(out) {
    const unsigned max_offset = std::min(options.max_distance, MAX_MEASURED_DISTANCE) + 1;
    if (params_.chain == 0) return;
    if (params_.passes != 0)
        optimal_ = std::make_unique<OptimalParser>(data, max_offset, params_.chain, params_.nice, params_.passes, out);
    else finder_.emplace(data, max_offset);
}

void Parser::slide(std::int32_t shift) {
    if (finder_) finder_->slide(shift);
    if (optimal_) optimal_->slide(shift);
    pos_ -= shift;
    inserted_ -= shift;
}

void Parser::literal(std::int32_t at) {
    out_.add(literal_symbol(data_[at]));
    costs_.count_literal(data_[at]);
}

// Built into the parse loop: the compiler left it out of line, and a call
// per match cost more than its work.
[[gnu::always_inline]] inline void Parser::match(Match m) {
    out_.add(match_symbol(m.length, m.offset - 1));
    costs_.count_match(m.length, m.offset);
}

std::int64_t Parser::gain(std::int32_t at, Match m) const {
    constexpr unsigned EXACT = 8;  // beyond this the bytes count at the average literal cost
    // All EXACT bytes are looked up and the ones past the match dropped
    // without a branch: match lengths vary too much to predict.  The bytes
    // past the match may lie past the end of the input, in the buffer's slack.
    const std::uint8_t* bytes = data_ + at;
    std::uint32_t first[EXACT + 1];  // first[n]: the cost of the first n bytes
    first[0] = 0;
    for (unsigned i = 0; i < EXACT; ++i) first[i + 1] = first[i] + costs_.literal(bytes[i]);
    const unsigned exact = std::min(m.length, EXACT);
    const std::int64_t literals = first[exact] + std::int64_t{m.length - exact} * costs_.average_literal();
    return literals - costs_.match(m.length, m.offset);
}

void Parser::insert_to(std::int32_t to, std::int32_t end) {
    if (inserted_ >= to) return;
    finder_->insert_range(inserted_, to, end);
    inserted_ = to;
}

void Parser::run_literals(std::int32_t stop) {
    for (; pos_ < stop; ++pos_) literal(pos_);
}

Match Parser::search(std::int32_t at, unsigned better_than, unsigned chain, std::int32_t end) {
    insert_to(at, end);
    const unsigned limit = static_cast<unsigned>(std::min<std::int32_t>(MAX_MATCH, end - at));
    const Match m = finder_->longest(at, end, limit, better_than, chain, params_.nice);
    inserted_ = at + 1;
    return m;
}

void Parser::run_lazy(std::int32_t stop, std::int32_t end) {
    // A match one position ahead replaces the one in hand only if it saves
    // this much more: the saving of each is an estimate, and giving up the
    // match in hand costs a literal for certain.
    constexpr std::int64_t LAZY_MARGIN = 2 * COST_UNIT;
    const LevelParams& lp = params_;
    // Where the bytes just before had no match worth its bits, these rarely
    // have one either: the search there may follow a shorter chain.
    unsigned chain = lp.chain;
    while (pos_ < stop) {
        Match m = search(pos_, 0, chain, end);
        std::int64_t saved = m.length == 0 ? 0 : gain(pos_, m);
        if (saved <= 0) {
            literal(pos_);
            ++pos_;
            chain = lp.miss_chain;
            continue;
        }
        chain = lp.chain;
        // Look one position ahead, and with `two_ahead` two, while the
        // match in hand is short.  A match as long as the one in hand may
        // win one position ahead: it may come from nearer.
        while (m.length < lp.lazy_limit && pos_ + 1 < end) {
            const unsigned ahead = m.length >= lp.good ? lp.chain / 4 : lp.chain / 2;
            const Match next = search(pos_ + 1, m.length - 1, ahead, end);
            if (next.length != 0) {
                const std::int64_t next_saved = gain(pos_ + 1, next);
                if (next_saved > saved + LAZY_MARGIN) {
                    literal(pos_);
                    ++pos_;
                    m = next;
                    saved = next_saved;
                    continue;
                }
            }
            if (m.length >= lp.two_ahead || pos_ + 2 >= end) break;
            const Match after = search(pos_ + 2, m.length, ahead / 2, end);
            if (after.length == 0) break;
            const std::int64_t after_saved = gain(pos_ + 2, after);
            if (after_saved <= saved) break;
            literal(pos_);
            literal(pos_ + 1);
            pos_ += 2;
            m = after;
            saved = after_saved;
        }
        match(m);
        pos_ += static_cast<std::int32_t>(m.length);
    }
}

void Parser::run(std::int32_t stop, std::int32_t end) {
    if (params_.chain == 0) run_literals(stop);
    else if (optimal_) pos_ = optimal_->run(pos_, stop, end);
    else run_lazy(stop, end);
}

}  // namespace zuk::detail
