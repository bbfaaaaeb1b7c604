// Package-merge: for a limit of L bits, build L lists, the first holding the
// leaves (symbols sorted by weight), each further one the leaves merged with
// the pairs ("packages") of the list before.  The cheapest 2m - 2 items of the
// last list decide the code: a symbol's length is the number of lists in which
// it is taken, directly or inside a taken package.
#include "writer/huffman_lengths.h"

#include <algorithm>
#include <array>
#include <vector>

namespace zuk::detail {

void limited_code_lengths(const std::uint64_t* weights, unsigned n, unsigned max_length, std::uint8_t* lengths) {
    std::vector<unsigned> used;
    for (unsigned s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (weights[s] != 0) used.push_back(s);
    }
    const std::size_t m = used.size();
    if (m == 0) return;
    if (m <= 2) {
        for (unsigned s : used) lengths[s] = 1;
        return;
    }
    std::stable_sort(used.begin(), used.end(), [&](unsigned a, unsigned b) { return weights[a] < weights[b]; });

    const std::size_t keep = 2 * m - 2;
    // For each list, its items in order of weight: true for a leaf, false
    // for a package.  Leaves always enter a list in weight order, so the
    // leaves among the first k items of a list are the k' lightest symbols.
    std::vector<std::vector<bool>> is_leaf(max_length);
    std::vector<std::uint64_t> previous;
    for (unsigned level = 0; level < max_length; ++level) {
        std::vector<std::uint64_t> merged;
        std::vector<bool>& kinds = is_leaf[level];
        std::size_t leaf = 0;
        std::size_t pair = 0;
        const std::size_t pairs = previous.size() / 2;
        while (merged.size() < keep && (leaf < m || pair < pairs)) {
            const bool take_leaf =
                pair >= pairs || (leaf < m && weights[used[leaf]] <= previous[2 * pair] + previous[2 * pair + 1]);
            if (take_leaf) {
                merged.push_back(weights[used[leaf++]]);
                kinds.push_back(true);
            } else {
                merged.push_back(previous[2 * pair] + previous[2 * pair + 1]);
                kinds.push_back(false);
                ++pair;
            }
        }
        previous = std::move(merged);
    }

    std::size_t take = keep;
    for (unsigned level = max_length; level-- > 0;) {
        std::size_t leaves = 0;
        const std::vector<bool>& kinds = is_leaf[level];
        for (std::size_t i = 0; i < take && i < kinds.size(); ++i)
            if (kinds[i]) ++leaves;
        for (std::size_t i = 0; i < leaves; ++i) ++lengths[used[i]];
        take = 2 * (take - leaves);
    }
}

void canonical_codes(const std::uint8_t* lengths, unsigned n, std::uint16_t* codes) {
    std::array<unsigned, 18> count{};
    for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    std::array<unsigned, 18> next{};
    unsigned code = 0;
    for (unsigned bits = 1; bits <= 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (unsigned s = 0; s < n; ++s) codes[s] = lengths[s] ? static_cast<std::uint16_t>(next[lengths[s]]++) : 0;
}

}  // namespace zuk::detail
