// Hash chains: head_ holds the latest position of each hash value, prev_ the
// position before it with the same hash, in a ring indexed by position.  The
// ring is larger than the window, so every chain link within reach of a
// match is still intact when it is followed.
#include "writer/lz_matcher.h"

#include <bit>
#include <cstring>

#include "writer/block_writer.h"

namespace zuk::detail {

namespace {

constexpr std::int64_t NONE = -(std::int64_t{1} << 40);

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Bytes in common at a and b, up to `limit`.
unsigned common_length(const std::uint8_t* a, const std::uint8_t* b, unsigned limit) {
    unsigned n = 0;
    while (n + 8 <= limit) {
        const std::uint64_t x = load64(a + n) ^ load64(b + n);
        if (x != 0) {
            if constexpr (std::endian::native == std::endian::little) return n + (__builtin_ctzll(x) >> 3);
            else return n + (__builtin_clzll(x) >> 3);
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

MatchFinder::MatchFinder(const std::uint8_t* data, std::size_t size, unsigned max_offset)
    : data_(data), size_(size), max_offset_(max_offset), head_(std::size_t{1} << HASH_BITS, NONE),
      prev_(std::size_t{1} << RING_BITS, NONE) {}

unsigned MatchFinder::hash(std::size_t pos) const {
    const std::uint32_t v = std::uint32_t{data_[pos]} << 16 | std::uint32_t{data_[pos + 1]} << 8 | data_[pos + 2];
    return (v * 2654435761u) >> (32 - HASH_BITS);
}

unsigned MatchFinder::limit(std::size_t pos) const {
    const std::size_t left = size_ - pos;
    return left < MAX_MATCH ? static_cast<unsigned>(left) : MAX_MATCH;
}

void MatchFinder::insert(std::size_t pos) {
    if (pos + MIN_MATCH > size_) return;
    const unsigned h = hash(pos);
    prev_[pos & ((std::size_t{1} << RING_BITS) - 1)] = head_[h];
    head_[h] = static_cast<std::int64_t>(pos);
}

unsigned MatchFinder::longest(std::size_t pos, unsigned better_than, unsigned chain, unsigned nice,
                              unsigned* offset) const {
    const unsigned lim = limit(pos);
    if (lim < MIN_MATCH || better_than >= lim) return 0;
    if (nice > lim) nice = lim;
    const std::uint8_t* here = data_ + pos;
    const std::int64_t p = static_cast<std::int64_t>(pos);
    unsigned best = better_than < MIN_MATCH - 1 ? MIN_MATCH - 1 : better_than;
    unsigned found = 0;
    std::int64_t cand = prev_[pos & ((std::size_t{1} << RING_BITS) - 1)];
    while (chain-- > 0 && p - cand <= static_cast<std::int64_t>(max_offset_) && cand >= 0) {
        const std::uint8_t* there = data_ + cand;
        // The byte just past the best length decides most candidates.
        if (there[best] == here[best] && there[0] == here[0] && there[1] == here[1]) {
            const unsigned len = common_length(here, there, lim);
            if (len > best) {
                best = len;
                found = len;
                *offset = static_cast<unsigned>(p - cand);
                if (len >= nice) break;
            }
        }
        const std::int64_t next = prev_[static_cast<std::size_t>(cand) & ((std::size_t{1} << RING_BITS) - 1)];
        if (next >= cand) break;
        cand = next;
    }
    return found;
}

}  // namespace zuk::detail
