// The walk keeps two pending slots: where the next node smaller than the
// new position's bytes goes (the new node's left subtree, then the right
// child of the last smaller node met) and where the next larger one goes.
// Each node met is smaller or larger than the new bytes; it is hung in the
// matching slot and the walk goes on into its subtree on the new bytes'
// side.  The bytes known to agree with the new ones, the shorter of the two
// sides' last lengths, need not be compared again.  A node matching `nice`
// bytes is taken as equal: its two subtrees become the new node's.
#include "writer/tree_matcher.h"

#include <algorithm>
#include <bit>

#include "writer/unaligned.h"

namespace zuk::detail {

namespace {

unsigned hash4(const std::uint8_t* p, unsigned bits) { return (load_u32(p) * 0x1E35A7BDu) >> (32 - bits); }

unsigned hash3(const std::uint8_t* p, unsigned bits) { return (three_bytes(p) * 0x9E3779B1u) >> (32 - bits); }

}  // namespace

TreeMatchFinder::TreeMatchFinder(const std::uint8_t* data, unsigned max_offset)
    : data_(data), max_offset_(static_cast<std::int32_t>(std::min(max_offset, RING - 1))),
      head4_(std::size_t{1} << HASH4_BITS, NONE), head3_(std::size_t{1} << HASH3_BITS, NONE),
      child_(2 * std::size_t{RING}, NONE) {}

template <bool REPORT>
unsigned TreeMatchFinder::walk(std::int32_t pos, unsigned limit, unsigned depth, unsigned nice, Match* out) {
    if (limit < MIN_MATCH) return 0;
    nice = std::min(nice, limit);
    const std::uint8_t* const here = data_ + pos;
    const std::int32_t lowest = std::max(0, pos - max_offset_);
    unsigned count = 0;
    unsigned best = MIN_MATCH - 1;

    std::int32_t& slot3 = head3_[hash3(here, HASH3_BITS)];
    const std::int32_t near = slot3;
    slot3 = pos;
    if (REPORT && near >= lowest && three_bytes(data_ + near) == three_bytes(here)) {
        best = common_length(here, data_ + near, MIN_MATCH, limit);
        out[count++] = {best, static_cast<unsigned>(pos - near)};
    }
    if (limit < 4) return count;

    std::int32_t& root = head4_[hash4(here, HASH4_BITS)];
    std::int32_t node = root;
    root = pos;
    std::int32_t* smaller = children(pos);
    std::int32_t* larger = smaller + 1;
    if (node < lowest) {
        *smaller = *larger = NONE;
        return count;
    }
    unsigned smaller_len = 0, larger_len = 0, len = 0;
    for (;;) {
        const std::uint8_t* const there = data_ + node;
        if (there[len] == here[len]) {
            len = common_length(here, there, len + 1, limit);
            if (REPORT && len > best) {
                best = len;
                out[count++] = {len, static_cast<unsigned>(pos - node)};
            }
            if (len >= nice) {
                const std::int32_t* const taken = children(node);
                *smaller = taken[0];
                *larger = taken[1];
                return count;
            }
        }
        std::int32_t* const sub = children(node);
        if (there[len] < here[len]) {
            *smaller = node;
            smaller = sub + 1;
            node = *smaller;
            smaller_len = len;
            len = std::min(len, larger_len);
        } else {
            *larger = node;
            larger = sub;
            node = *larger;
            larger_len = len;
            len = std::min(len, smaller_len);
        }
        if (node < lowest || --depth == 0) {
            *smaller = *larger = NONE;
            return count;
        }
    }
}

template unsigned TreeMatchFinder::walk<true>(std::int32_t, unsigned, unsigned, unsigned, Match*);
template unsigned TreeMatchFinder::walk<false>(std::int32_t, unsigned, unsigned, unsigned, Match*);

void TreeMatchFinder::slide(std::int32_t shift) {
    for (std::vector<std::int32_t>* table : {&head4_, &head3_, &child_})
        for (std::int32_t& v : *table) v = v >= NONE + shift ? v - shift : NONE;
}

}  // namespace zuk::detail
