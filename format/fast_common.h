// What the two loops of the fast path share: the layout of their table
// entries, the 64-bit bit buffer with its exact hand-back to the plain bit
// input, and the match copies.  See fast_path.cpp for the why.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "format/decoder_core.h"

namespace zuk::format::fast {

// A refill reads eight bytes and leaves 56 to 63 valid bits.
constexpr unsigned REFILL_BYTES = 8;

// Literal/length entries, 32 bits:
//
//      31     23  22 21  20   16  15 13  12    8   7   6   5   4     0
//     +---------+-------+-------+-------+-------+---+---+---+---------+
//     | symbol  |   0   |   p   |   0   |   K   | 0 | 1 | 0 |    T    |  match with its distance
//     +---------+-------+-------+-------+-------+---+---+---+---------+
//     | symbol  |                 0             | 0 | 0 | 0 |    L    |  match, distance code not inside
//     +---------+-------------------------------+---+---+---+---------+
//     |    0    |          tree node, bits 8-17 | 0 | 0 | 1 |         |  code longer than 12 bits
//     +---------+-------------------------------+---+---+---+---------+
//
// and literals in one of two layouts, after the loop that reads the block:
//
//     | symbol  |   0   |   5   |   0   |   L   | 1 | 1 | 0 |    L    |  the alternating loop
//     +---------+-------+-------+-------+---+---+---+---+---+---------+
//     |  second byte  |   first byte  |   0   | n | 1 | 0 | 0 |    T    |  the loop for runs
//     +---------------+---------------+-------+---+---+---+---+---------+
//
// L is the code's length.  When the table's 12 bits hold the whole code and
// the whole distance code behind it, a match entry also carries the distance
// class p: K = the two codes' lengths, T = K + the class's extra bits, the
// bits the symbol takes in all.  For the alternating loop a literal is a
// match of length 1 from class 5 without extra bits (distance 16, read and
// ignored).  For the loop for runs a literal entry holds n = 1 or 2 literals
// whose codes fill T <= 12 bits.  T sits in the low bits, so that a shift by
// the whole entry (the machine takes the count modulo 64) consumes the
// symbol, and subtracting the whole entry counts it off the valid bits (of
// which only the low 6 bits count).
constexpr unsigned SYMBOL_SHIFT = 23;
constexpr std::uint32_t TREE = 1u << 5;
constexpr std::uint32_t COMBINED = 1u << 6;
constexpr std::uint32_t LITERAL = 1u << 7;
constexpr unsigned CLASS_SHIFT = 16;
constexpr std::uint32_t LENGTH_MASK = 0x1F;
constexpr unsigned LITERAL_CLASS = 5;

// Distance entries, 32 bits, for distance codes not carried by the
// literal/length entry:
//
//     31                16 15  12 11     8  7   6   5 4       0
//     +-------------------+------+--------+---+-------+---------+
//     | base distance     |  0   | extra  | 0 |   0   | length  |   code of up to 8 bits
//     +-------------------+------+--------+---+-------+---------+
//     | tree node         |               | 1 |                 |   a longer code
//     +-------------------+---------------+---+-----------------+
//
// Class p has base 2^(p - 1) and p - 1 extra bits; class 0 is distance 0.
constexpr std::uint32_t DISTANCE_TREE = 1u << 7;

static_assert(LITLEN_SYMBOLS <= (1u << (32 - SYMBOL_SHIFT)), "a symbol fits its field");
static_assert(TREE_NODES <= (1u << 10), "a node number fits its field");
static_assert(LITLEN_TABLE_BITS + 15 <= LENGTH_MASK, "T of a combined entry fits its field");

constexpr std::uint32_t distance_class_entry(unsigned p) {
    return p == 0 ? 0u : (1u << (p - 1)) << 16 | (p - 1) << 8;
}

inline std::uint64_t load_big_endian64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// Reads before it writes, so the two may overlap.
template <unsigned N>
inline void move(unsigned char* to, const unsigned char* from) {
    unsigned char chunk[N];
    std::memcpy(chunk, from, N);
    std::memcpy(to, chunk, N);
}

// 16-byte steps, for a match whose source lies at least 16 bytes back: then
// no step reads a byte that an earlier step of the same match has yet to
// make final.
inline void copy_wide(unsigned char* to, const unsigned char* from, unsigned length) {
    unsigned char* end = to + length;
    do {
        move<16>(to, from);
        to += 16;
        from += 16;
    } while (to < end);
}

// A match whose source lies 1 to 15 bytes back; rare, and out of line so that
// the common steps stay small.
void copy_near(unsigned char* to, const unsigned char* from, unsigned length, unsigned offset);

// The forward byte-by-byte copy of a match, `length` bytes from `from` to
// `to`, `offset` = distance + 1, in wider steps that give the same bytes.
inline void copy_match_bytes(unsigned char* to, const unsigned char* from, unsigned length, unsigned offset) {
    if (offset >= 16)
        copy_wide(to, from, length);
    else
        copy_near(to, from, length, offset);
}

// The distance of a combined entry, from the bits as they stood before it.
inline unsigned combined_distance(std::uint32_t entry, std::uint64_t before) {
    unsigned p = (entry >> CLASS_SHIFT) & 0x1F;
    unsigned codes = (entry >> 8) & LENGTH_MASK;
    unsigned extra = (entry & LENGTH_MASK) - codes;
    return ((1u << p) >> 1) + static_cast<unsigned>(((before << codes) >> 1) >> (63 - extra));
}

// The state of one run of a loop, taken from the plain path at its start
// and handed back at its end.
struct Run {
    // The entry's bytes in the stream's buffer; an iteration starts only at
    // or before `last_start`, so that its refills stay inside.
    const unsigned char* in;
    const unsigned char* in_start;
    const unsigned char* last_start;
    // The output in the window; an iteration starts only before `out_stop`.
    unsigned char* out;
    unsigned char* out_stop;
    unsigned out_start;
    std::int64_t done_start;
    // The plain bit input's 16 bits and held bits at the top of `bits`.
    // Below the valid bits lie zeros or the stream's own next bits, which
    // the next refill ORs in again.
    std::uint64_t bits;
    unsigned valid;  // only the low 6 bits count
    unsigned symbols_left;
    // Where the plain path takes over inside a symbol: a distance it must
    // report, or a match it must copy.
    bool distance_to_plain = false;
    unsigned plain_length = 0;
    unsigned plain_distance = 0;
};

// Takes the plain path's state for a loop whose iterations make at most
// `symbols_per_iteration` symbols and `refills_per_iteration` refills, and
// start no later than `out_limit` in the window.  False when not even one
// iteration fits before an edge.
inline bool begin_run(DecoderCore& d, Run& r, unsigned symbols_per_iteration, unsigned refills_per_iteration,
                      unsigned out_limit) {
    // The 64-bit view of the bit input (the fast path never runs for a
    // garbled entry, the one case it refuses).
    WideBitInput input;
    if (!d.begin_wide_input(input)) return false;
    r.in = input.in;
    r.in_start = input.start;
    const std::size_t available = static_cast<std::size_t>(input.limit - input.in);
    const std::size_t reach = refills_per_iteration * REFILL_BYTES;
    if (available < reach) return false;
    r.last_start = r.in + (available - reach);

    r.out_start = d.out_pos;
    r.done_start = d.produced;
    const std::int64_t size = d.original_size;
    r.symbols_left = d.block_symbols_left;
    if (r.done_start >= size || r.symbols_left < symbols_per_iteration || r.out_start > out_limit) return false;
    // Every byte produced here is one window position further, so the end of
    // the entry is a window position too.  An iteration may make all its
    // symbols only when all but the last end before it.
    // (Compared before subtracting: near the window's start the difference
    // would wrap round and let the loop run past the entry's end.)
    const std::uint64_t entry_end = r.out_start + static_cast<std::uint64_t>(size - r.done_start);
    if (entry_end < r.out_start + symbols_per_iteration) return false;
    const std::uint64_t stop = entry_end - (symbols_per_iteration - 1);
    r.out_stop = d.window + (stop <= out_limit ? stop : out_limit + 1);
    r.out = d.window + r.out_start;

    r.bits = input.bits;
    r.valid = input.valid;
    return true;
}

// Hands the state back to the plain path, with at least 16 valid bits, and
// finishes a match left to it.  True when the run decoded anything.
inline bool end_run(DecoderCore& d, Run& r) {
    // The whole bytes beyond 16 + h bits go back to the input.
    d.end_wide_input(WideBitInput{r.bits, r.valid & 63, r.in, r.in_start, nullptr});

    // The count of bytes produced follows the window position; a match left
    // to the plain path counts in full already, as it does there.  Only a
    // count beyond the 64-bit range is held at its top.
    const unsigned out_end = static_cast<unsigned>(r.out - d.window);
    const bool progressed = r.symbols_left != d.block_symbols_left;
    std::int64_t done = r.done_start + static_cast<std::int64_t>(out_end - r.out_start) + r.plain_length;
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    d.produced = done < top ? done : top;
    // At or past the window's end (the symbol that filled it) the window
    // decoder flushes it.  A match is left to the plain path only from
    // inside the window.
    d.out_pos = out_end;
    d.block_symbols_left = static_cast<std::uint16_t>(r.symbols_left);
    if (r.distance_to_plain)
        d.copy_match(r.plain_length, d.decode_distance());
    else if (r.plain_length != 0)
        d.copy_match(r.plain_length, r.plain_distance);
    // Each symbol counts one off the block and a run ends before the block
    // does, so an unchanged count means that nothing was decoded.
    return progressed;
}

// The two loops; each decodes with the tables of its form.  On x86-64 each
// is built twice: for any processor, and for those with BMI2, whose shifts
// take their count from any register and leave the flags alone (shlx,
// shrx).  The loops shift by a count from a table entry at nearly every
// step; without BMI2 every such count must first move into CL.  Each loop's
// body is written once, in fast_*_loop.inc, and included for each build:
// an always-inline body called from both gave GCC 12 another, slower block
// layout in the BMI2 build.
#if defined(__x86_64__)
#define FAST_LOOPS_BMI2 1
#else
#define FAST_LOOPS_BMI2 0
#endif
bool decode_alternating(DecoderCore& d);
bool decode_runs(DecoderCore& d);
#if FAST_LOOPS_BMI2
bool decode_alternating_bmi2(DecoderCore& d);
bool decode_runs_bmi2(DecoderCore& d);
#endif

}  // namespace zuk::format::fast
