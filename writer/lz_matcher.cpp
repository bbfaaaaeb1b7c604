// The chain of a five-byte hash is kept as distances in a ring indexed by
// position: prev_[pos % RING] is how far back the previous position with the
// same hash lies.  The ring is longer than the window, so every link within
// reach of a match is still intact when it is followed.  A link longer than
// the window steps out of it, and one too long for 16 bits is stored as
// CHAIN_END, which does too: a walk ends where its chain leaves the window,
// on one compare.
#include "writer/lz_matcher.h"

#include <algorithm>
#include <bit>

#include "writer/unaligned.h"

namespace zuk::detail {

namespace {

template <unsigned BITS>
unsigned hash_of(std::uint32_t v) {
    return (v * 0x9E3779B1u) >> (32 - BITS);
}

// A hash of the low five bytes of the eight `v` loaded at a position.
template <unsigned BITS>
unsigned hash5_of(std::uint64_t v) {
    return static_cast<unsigned>(((v << 24) * 0xCF1BBCDCBBULL) >> (64 - BITS));
}

// The same of the bytes at p (eight are loaded: the buffer has slack).
template <unsigned BITS>
unsigned hash5(const std::uint8_t* p) {
    return hash5_of<BITS>(load_u64(p));
}

// The three bytes at p as three_bytes() gives them, given `v`, the eight
// loaded there.
std::uint32_t three_of(std::uint64_t v, const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) return static_cast<std::uint32_t>(v) & 0xFFFFFF;
    else return three_bytes(p);
}

// Whether the first three bytes at a and b agree (four are loaded).
bool same_three(const std::uint8_t* a, const std::uint8_t* b) {
    constexpr std::uint32_t FIRST_THREE = std::endian::native == std::endian::little ? 0xFFFFFF : 0xFFFFFF00;
    return ((load_u32(a) ^ load_u32(b)) & FIRST_THREE) == 0;
}

}  // namespace

MatchFinder::MatchFinder(const std::uint8_t* data, unsigned max_offset)
    : data_(data), max_offset_(static_cast<std::int32_t>(max_offset)),
      chain_head_(std::size_t{1} << CHAIN_HASH_BITS, NO_POSITION), head3_(std::size_t{1} << HASH3_BITS, 0), prev_(RING, CHAIN_END) {}

unsigned MatchFinder::chain_hash(const std::uint8_t* p) const {
    return hash5<CHAIN_HASH_BITS>(p);
}

void MatchFinder::insert_unchecked(std::int32_t pos) {
    const std::uint8_t* p = data_ + pos;
    const unsigned h4 = chain_hash(p);
    prev_[static_cast<std::uint32_t>(pos) & (RING - 1)] = link(pos, chain_head_[h4]);
    chain_head_[h4] = pos;
    head3_[hash_of<HASH3_BITS>(three_bytes(p))] = static_cast<std::uint16_t>(pos);
}

void MatchFinder::insert_run(std::int32_t from, std::int32_t to) {
    std::int32_t* const head = chain_head_.data();
    std::uint16_t* const head3 = head3_.data();
    std::int32_t pos = from;
    while (pos < to) {
        // The links of the run are stored in a row, up to where the ring wraps.
        const std::uint32_t slot = static_cast<std::uint32_t>(pos) & (RING - 1);
        const std::int32_t stop = std::min<std::int64_t>(to, std::int64_t{pos} + (RING - slot));
        std::uint16_t* links = prev_.data() + slot;
        for (; pos < stop; ++pos) {
            const std::uint8_t* p = data_ + pos;
            // The chain hash and the three-byte value from one load.
            const std::uint64_t v = load_u64(p);
            const unsigned h = hash5_of<CHAIN_HASH_BITS>(v);
            *links++ = link(pos, head[h]);
            head[h] = pos;
            head3[hash_of<HASH3_BITS>(three_of(v, p))] = static_cast<std::uint16_t>(pos);
        }
    }
}

void MatchFinder::insert_near_end(std::int32_t from, std::int32_t to, std::int32_t end) {
    const std::int32_t full = std::min(to, end - CHAIN_BYTES + 1);
    std::int32_t pos = from;
    if (pos < full) {
        insert_run(pos, full);
        pos = full;
    }
    for (; pos < to; ++pos) insert(pos, end);
}

void MatchFinder::insert_short(std::int32_t pos) {
    head3_[hash_of<HASH3_BITS>(three_bytes(data_ + pos))] = static_cast<std::uint16_t>(pos);
}


// find() and walk() are built into longest(): a call per search costs as
// much as a link of the walk.
[[gnu::always_inline]] inline Match MatchFinder::find(std::int32_t pos, unsigned limit, unsigned better_than,
                                                     unsigned chain, unsigned nice, std::uint16_t latest3,
                                                     std::int32_t latest) const {
    if (limit < 3 || better_than >= limit) return {};
    if (nice > limit) nice = limit;
    const std::uint8_t* here = data_ + pos;
    // The nearest three-byte match is only wanted when the chains have no
    // longer one: any match of five bytes or more is in the chain too, and
    // as its first candidate, the latest position with those bytes.
    if (limit >= static_cast<unsigned>(CHAIN_BYTES)) {
        const Match m = walk(pos, limit, std::max(better_than, 3u), chain, nice, latest);
        if (m.length != 0 || better_than >= 3) return m;
    }
    const std::int32_t nearest = candidate(latest3, pos);
    if (!reachable(nearest, pos) || !same_three(data_ + nearest, here)) return {};
    return {common_length(here, data_ + nearest, 0, limit), static_cast<unsigned>(pos - nearest)};
}

[[gnu::always_inline]] inline Match MatchFinder::walk(std::int32_t pos, unsigned limit, unsigned best,
                                                     unsigned chain, unsigned nice, std::int32_t latest) const {
    const std::uint8_t* here = data_ + pos;
    const std::uint32_t first = load_u32(here);
    // The four bytes that end at the byte just past the best length decide
    // most candidates.
    unsigned tail = best - 3;
    std::uint32_t tail_bytes = load_u32(here + tail);
    std::int32_t cand = latest;
    // Links go strictly back, so the window's far end and the buffer's
    // start bound the walk: no other test ends it.
    const std::int32_t lowest = std::max<std::int32_t>(0, pos - max_offset_);
    const std::uint16_t* const prev = prev_.data();
    std::int32_t best_cand = -1;
    for (; chain != 0 && cand >= lowest; --chain) {
        const std::uint8_t* there = data_ + cand;
        if (load_u32(there + tail) == tail_bytes && load_u32(there) == first) {
            const unsigned len = common_length(here, there, 0, limit);
            if (len > best) {
                best = len;
                best_cand = cand;
                if (len >= nice) break;
                tail = best - 3;
                tail_bytes = load_u32(here + tail);
            }
        }
        cand -= prev[static_cast<std::uint32_t>(cand) & (RING - 1)];
    }
    if (best_cand < 0) return {};
    return {best, static_cast<unsigned>(pos - best_cand)};
}

Match MatchFinder::longest(std::int32_t pos, std::int32_t end, unsigned limit, unsigned better_than, unsigned chain,
                           unsigned nice) {
    const std::uint8_t* here = data_ + pos;
    const auto low = static_cast<std::uint16_t>(pos);
    if (end - pos < CHAIN_BYTES) {
        if (end - pos < 3) return {};
        std::uint16_t& entry3 = head3_[hash_of<HASH3_BITS>(three_bytes(here))];
        const std::uint16_t latest3 = entry3;
        entry3 = low;
        return find(pos, limit, better_than, chain, nice, latest3, NO_POSITION);
    }
    const std::uint64_t v = load_u64(here);
    std::uint16_t& entry3 = head3_[hash_of<HASH3_BITS>(three_of(v, here))];
    const unsigned h = pos == next_pos_ ? next_hash_ : hash5_of<CHAIN_HASH_BITS>(v);
    std::int32_t& entry = chain_head_[h];
    const std::uint16_t latest3 = entry3;
    const std::int32_t latest = entry;
    prev_[static_cast<std::uint32_t>(pos) & (RING - 1)] = link(pos, latest);
    entry = pos;
    // The next search or insert is nearly always at pos + 1: its chain head
    // is fetched while this walk runs, and its hash kept for a search there
    // (the five bytes it takes all lie before `end`).
    next_hash_ = chain_hash(here + 1);
    next_pos_ = pos + 1;
    __builtin_prefetch(&chain_head_[next_hash_]);
    entry3 = low;
    return find(pos, limit, better_than, chain, nice, latest3, latest);
}

void MatchFinder::slide(std::int32_t shift) {
    const auto by = static_cast<std::uint16_t>(shift);
    for (std::uint16_t& v : head3_) v = static_cast<std::uint16_t>(v - by);
    // A head that falls off the buffer's start is out of reach for good.
    for (std::int32_t& v : chain_head_) v = v - shift >= 0 ? v - shift : NO_POSITION;
    next_pos_ = next_pos_ - shift >= 0 ? next_pos_ - shift : -1;
}

}  // namespace zuk::detail
