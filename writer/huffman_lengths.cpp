// Package-merge: for a limit of L bits, build L lists, the first holding the
// leaves (symbols sorted by weight), each further one the leaves merged with
// the pairs ("packages") of the list before.  The cheapest 2m - 2 items of the
// last list decide the code: a symbol's length is the number of lists in which
// it is taken, directly or inside a taken package.
#include "writer/huffman_lengths.h"

#include <algorithm>
#include <array>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace zuk::detail {

void limited_code_lengths(const std::uint64_t* weights, unsigned n, unsigned max_length, std::uint8_t* lengths) {
    // The used symbols by weight, equal weights by symbol.
    std::vector<std::pair<std::uint64_t, unsigned>> by_weight;
    by_weight.reserve(n);
    for (unsigned s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (weights[s] != 0) by_weight.push_back({weights[s], s});
    }
    const std::size_t m = by_weight.size();
    if (m == 0) return;
    if (m <= 2) {
        for (const auto& [w, s] : by_weight) lengths[s] = 1;
        return;
    }
    std::sort(by_weight.begin(), by_weight.end());
    std::vector<std::uint64_t> leaf(m);
    std::vector<unsigned> used(m);
    for (std::size_t i = 0; i < m; ++i) std::tie(leaf[i], used[i]) = by_weight[i];

    const std::size_t keep = 2 * m - 2;
    // Each list's items are not kept, only their weights (for the next
    // list's packages) and, for each length k of its start, how many of its
    // first k items are leaves.  Leaves always enter a list in weight order,
    // so those are the lightest symbols.  (The arrays are not cleared: each
    // list writes what is read of it.)
    const auto leaves_before = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t{max_length} * (keep + 1));
    std::vector<std::size_t> list_size(max_length);
    auto previous = std::make_unique_for_overwrite<std::uint64_t[]>(keep);
    auto merged = std::make_unique_for_overwrite<std::uint64_t[]>(keep);
    std::size_t previous_size = 0;
    for (unsigned level = 0; level < max_length; ++level) {
        std::uint32_t* const leaves = leaves_before.get() + level * (keep + 1);
        std::size_t next_leaf = 0;
        std::size_t pair = 0;
        const std::size_t pairs = previous_size / 2;
        std::size_t k = 0;
        leaves[0] = 0;
        while (k < keep && (next_leaf < m || pair < pairs)) {
            const std::uint64_t package = pair < pairs ? previous[2 * pair] + previous[2 * pair + 1] : 0;
            if (pair >= pairs || (next_leaf < m && leaf[next_leaf] <= package)) {
                merged[k] = leaf[next_leaf++];
            } else {
                merged[k] = package;
                ++pair;
            }
            leaves[++k] = static_cast<std::uint32_t>(next_leaf);
        }
        list_size[level] = k;
        previous_size = k;
        std::swap(previous, merged);
    }

    std::size_t take = keep;
    for (unsigned level = max_length; level-- > 0;) {
        const std::size_t taken = leaves_before[level * (keep + 1) + std::min(take, list_size[level])];
        for (std::size_t i = 0; i < taken; ++i) ++lengths[used[i]];
        take = 2 * (take - taken);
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
