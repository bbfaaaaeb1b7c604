// Finds earlier occurrences of the bytes at a position within the window.
//
// Two tables work together: hash chains over five-byte prefixes give the
// long matches, and a table of the latest position of each three-byte
// prefix gives the nearest three-byte match, the only kind of short match
// that usually pays for itself.  Five-byte chains are shorter than
// four-byte ones, so a bounded search reaches further back; the four-byte
// matches they miss are rarely worth their bits.  Positions are offsets into the
// encoder's input buffer; when the buffer slides, `slide` moves every
// stored position with it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zuk::detail {

struct Match {
    unsigned length = 0;  // 0: none
    unsigned offset = 0;  // bytes back: the coded distance is offset - 1
};

class MatchFinder {
public:
    // The ring of chain links spans this many positions; a slide of the
    // buffer must move it by a multiple of this.
    static constexpr unsigned RING = 32768;

    // `data`: the input buffer (it must not move); `max_offset`: the farthest
    // a match may reach back (largest coded distance + 1).
    MatchFinder(const std::uint8_t* data, unsigned max_offset);

    // Adds `pos` to the tables; `end` is the end of the valid bytes.
    // Positions must be added in increasing order, none skipped within the
    // window of a later search.
    void insert(std::int32_t pos, std::int32_t end) {
        if (end - pos >= CHAIN_BYTES) insert_unchecked(pos);
        else if (end - pos >= 3) insert_short(pos);
    }
    void insert_unchecked(std::int32_t pos);
    // Adds the positions [from, to).
    void insert_range(std::int32_t from, std::int32_t to, std::int32_t end) {
        if (end - to >= CHAIN_BYTES - 1) insert_run(from, to);
        else insert_near_end(from, to, end);
    }

    // The longest match at `pos` of at most `limit` bytes (at most
    // end - pos) and longer than `better_than`, looking at up to `chain`
    // earlier candidates of the same prefix and stopping at `nice` bytes;
    // length 0 when there is none.  Then adds `pos`, as insert() does: the
    // tables are read once for both.  Every position before `pos` must be
    // in the tables, `pos` itself not yet.
    Match longest(std::int32_t pos, std::int32_t end, unsigned limit, unsigned better_than, unsigned chain,
                  unsigned nice);

    // The buffer's bytes moved `shift` positions towards its start.
    void slide(std::int32_t shift);

private:
    // Bytes a position needs ahead to enter the chains: their hash reads
    // up to five of them, loaded eight at a time.
    static constexpr std::int32_t CHAIN_BYTES = 8;
    static constexpr unsigned CHAIN_HASH_BITS = 16;
    // Only the three-byte table, at the very end of the input.
    void insert_short(std::int32_t pos);
    // insert_unchecked() for each of [from, to).
    void insert_run(std::int32_t from, std::int32_t to);
    // insert_range() where `to` comes near `end`.
    void insert_near_end(std::int32_t from, std::int32_t to, std::int32_t end);
    static constexpr unsigned HASH3_BITS = 16;

    // The position a head entry stands for: the latest one before `pos`
    // with those low 16 bits.
    static std::int32_t candidate(std::uint16_t head, std::int32_t pos) {
        return pos - static_cast<std::int32_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(pos) - head));
    }
    // A chain head that stands for no position: far enough back to be out
    // of every window, near enough that distances to it don't overflow.
    static constexpr std::int32_t NO_POSITION = -(1 << 30);
    // A link longer than any window: the walk steps out of reach and ends.
    static constexpr std::uint16_t CHAIN_END = 0xFFFF;
    // The link from `pos` to `previous`, the latest earlier position of its
    // hash: their distance, or CHAIN_END when that does not fit.  Any link
    // longer than the window steps out of it, so the walk ends there either
    // way.
    static std::uint16_t link(std::int32_t pos, std::int32_t previous) {
        return static_cast<std::uint16_t>(std::min<std::int32_t>(pos - previous, CHAIN_END));
    }
    // Whether a match may come from `cand`: inside the buffer and the window.
    bool reachable(std::int32_t cand, std::int32_t pos) const {
        return cand >= 0 && static_cast<std::uint32_t>(pos - cand - 1) < static_cast<std::uint32_t>(max_offset_);
    }

    unsigned chain_hash(const std::uint8_t* p) const;
    // longest() given the head entries of `pos` as they were before it was
    // added: `latest3` of the three-byte table, `latest` of the chains
    // (read only when limit >= CHAIN_BYTES).
    Match find(std::int32_t pos, unsigned limit, unsigned better_than, unsigned chain, unsigned nice,
               std::uint16_t latest3, std::int32_t latest) const;
    // The best chain match longer than `best` (at least 3), for find().
    Match walk(std::int32_t pos, unsigned limit, unsigned best, unsigned chain, unsigned nice,
               std::int32_t latest) const;

    const std::uint8_t* data_;
    std::int32_t max_offset_;
    // The chain heads hold whole positions, and a link too long for 16 bits
    // is CHAIN_END, not its low bits: a walk ends at the first link out of
    // the window and never follows a stale head into links of other hashes.  The
    // three-byte table holds the low 16 bits of the latest position of each
    // hash, which keeps it small; an entry older than 65536 positions gives
    // a wrong candidate, which the byte comparison rejects.
    std::vector<std::int32_t> chain_head_;  // latest position of each chained prefix hash, or NO_POSITION
    std::vector<std::uint16_t> head3_;  // latest position of each three-byte hash
    std::vector<std::uint16_t> prev_;   // ring: link() of each position
    std::int32_t next_pos_ = -1;        // the position after the last search, or -1
    unsigned next_hash_ = 0;            // and its chain hash
};

}  // namespace zuk::detail
