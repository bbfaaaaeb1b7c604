// Shortest path: the matches of every position of a segment are gathered
// first; then the cheapest way through the segment, literal by literal or
// with any length of any match found, is worked out backwards from its end.
// The costs of one round come from the symbols the round before chose.
#include "writer/optimal_parse.h"

#include <algorithm>

namespace zuk::detail {

namespace {

// The smallest a[l] + b[l] for l in [from, to].  Costs stay far below
// 2^31, so they are compared as signed numbers, which the baseline vector
// instructions can do (most ranges are short, but some are hundreds of
// lengths long).
std::uint32_t smallest_sum(const std::uint32_t* a, const std::uint32_t* b, unsigned from, unsigned to) {
    const auto* sa = reinterpret_cast<const std::int32_t*>(a);
    const auto* sb = reinterpret_cast<const std::int32_t*>(b);
    std::int32_t m = INT32_MAX;
    const std::size_t n = to + 1 - from;
    sa += from;
    sb += from;
    for (std::size_t l = 0; l < n; ++l) m = std::min(m, sa[l] + sb[l]);
    return static_cast<std::uint32_t>(m);
}

}  // namespace

void OptimalParser::cheapest_path(std::int32_t pos, std::int32_t n) {
    const std::size_t tail = static_cast<std::size_t>(n) + MAX_MATCH + 1;
    cost_.assign(tail, 0);
    choice_.resize(static_cast<std::size_t>(n));
    const std::uint32_t* const length_cost = costs_.length_table();
    for (std::int32_t i = n; i-- > 0;) {
        const std::size_t ui = static_cast<std::size_t>(i);
        std::uint32_t best = costs_.literal(data_[pos + i]) + cost_[ui + 1];
        Match chosen;
        const std::uint32_t* const at = cost_.data() + ui;
        const std::uint32_t first = first_match_[ui], last = first_match_[ui + 1];
        if (skipped_[ui]) {
            // Inside a long match: only the rest of it, whole.
            if (first != last) {
                const Match m = matches_[first];
                const std::uint32_t c = length_cost[m.length] + costs_.distance(m.offset) + at[m.length];
                if (c < best) {
                    best = c;
                    chosen = m;
                }
            }
        } else {
            unsigned covered = MIN_MATCH - 1;  // shorter lengths are served by a nearer match
            for (std::uint32_t k = first; k < last; ++k) {
                const Match m = matches_[k];
                const std::uint32_t distance = costs_.distance(m.offset);
                const std::uint32_t low = smallest_sum(length_cost, at, covered + 1, m.length);
                if (low + distance < best) {
                    // The shortest length that gives it.
                    unsigned len = covered + 1;
                    while (length_cost[len] + at[len] != low) ++len;
                    best = low + distance;
                    chosen = {len, m.offset};
                }
                covered = m.length;
            }
        }
        cost_[ui] = best;
        choice_[ui] = chosen;
    }
}

OptimalParser::OptimalParser(const std::uint8_t* data, unsigned max_offset, unsigned depth, unsigned nice,
                             unsigned passes, BlockSplitter& out)
    : data_(data), finder_(data, max_offset), depth_(depth), nice_(nice), passes_(passes), out_(out) {}

void OptimalParser::slide(std::int32_t shift) {
    finder_.slide(shift);
    inserted_ -= shift;
}

void OptimalParser::find_matches(std::int32_t pos, std::int32_t n, std::int32_t end) {
    const auto limit_at = [end](std::int32_t at) {
        return static_cast<unsigned>(std::min<std::int32_t>(MAX_MATCH, end - at));
    };
    // Positions passed over since the last segment (its last match ran
    // past its end, or the dictionary before the first) enter the tree.
    for (; inserted_ < pos; ++inserted_) finder_.skip(inserted_, limit_at(inserted_), depth_, nice_);
    // Every position's matches; inside a long match only that match,
    // shortened: those positions enter the tree but are not searched.
    Match found[MAX_MATCH];
    matches_.clear();
    first_match_.assign(static_cast<std::size_t>(n) + 1, 0);
    skipped_.assign(static_cast<std::size_t>(n), 0);
    std::int32_t i = 0;
    while (i < n) {
        const std::int32_t at = pos + i;
        first_match_[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(matches_.size());
        const unsigned count = finder_.advance(at, limit_at(at), depth_, nice_, found);
        matches_.insert(matches_.end(), found, found + count);
        ++i;
        if (count > 0 && found[count - 1].length >= nice_) {
            const Match longest = found[count - 1];
            for (unsigned k = 1; k < longest.length && i < n; ++k, ++i) {
                first_match_[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(matches_.size());
                skipped_[static_cast<std::size_t>(i)] = 1;
                if (longest.length - k >= MIN_MATCH) matches_.push_back({longest.length - k, longest.offset});
                finder_.skip(pos + i, limit_at(pos + i), depth_, nice_);
            }
        }
    }
    first_match_[static_cast<std::size_t>(n)] = static_cast<std::uint32_t>(matches_.size());
    inserted_ = pos + n;
}

std::int32_t OptimalParser::run(std::int32_t pos, std::int32_t stop, std::int32_t end) {
    constexpr std::int32_t SEGMENT = 32768;
    while (pos < stop) {
        const std::int32_t n = std::min(SEGMENT, stop - pos);
        find_matches(pos, n, end);

        std::uint32_t litlen[LITLEN_COUNT];
        std::uint32_t distance[DISTANCE_COUNT];
        for (unsigned pass = 0; pass < passes_; ++pass) {
            cheapest_path(pos, n);
            std::fill(std::begin(litlen), std::end(litlen), 0);
            std::fill(std::begin(distance), std::end(distance), 0);
            for (std::int32_t j = 0; j < n;) {
                const Match c = choice_[static_cast<std::size_t>(j)];
                if (c.length == 0) {
                    ++litlen[data_[pos + j]];
                    ++j;
                } else {
                    ++litlen[c.length + 253];
                    ++distance[distance_class(c.offset - 1)];
                    j += static_cast<std::int32_t>(c.length);
                }
            }
            costs_.set_counts(litlen, distance);
        }
        std::int32_t j = 0;
        while (j < n) {
            const Match c = choice_[static_cast<std::size_t>(j)];
            if (c.length == 0) {
                out_.add(literal_symbol(data_[pos + j]));
                ++j;
            } else {
                out_.add(match_symbol(c.length, c.offset - 1));
                j += static_cast<std::int32_t>(c.length);
            }
        }
        pos += j;
    }
    return pos;
}

}  // namespace zuk::detail
