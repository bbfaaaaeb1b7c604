// The literal/length code lengths of a block header through the 64-bit view
// of the bit input: the fast side of read_litlen_lengths (code_tables.cpp),
// which defines them and takes over wherever this reader stops.
#include "format/internal/decoder_core.h"

namespace zuk::format {

// What one pre-code symbol does to the lengths, for the 64-bit reader: it
// stands for `base` plus the value of its `extra_bits` lengths, the first of
// them `length` and the others zero (a single length has no extra bits and
// a base of 1, a zero run has length 0).  The lengths start all zero, so a
// zero run only moves the index: the reader then takes every symbol the
// same way, without a branch on its kind.
struct PrecodeStep {
    std::uint8_t code_bits;
    std::uint8_t extra_bits;
    std::uint8_t base;
    std::uint8_t length;
};

static PrecodeStep precode_step(const std::uint8_t* small_lengths, unsigned v) {
    auto bits = static_cast<std::uint8_t>(small_lengths[v]);
    auto extra_bits = static_cast<std::uint8_t>(precode_extra_bits(v));
    std::uint8_t base = v == 1 ? 3 : v == 2 ? 20 : 1;
    std::uint8_t length = v <= 2 ? 0 : static_cast<std::uint8_t>(v - 2);
    return {bits, extra_bits, base, length};
}

// Reads the lengths from index i towards n through the 64-bit input, as far
// as the input at hand and the entry allow; returns where it stopped.  A
// symbol that the plain reader must report as bad data is left to it.  The
// lengths from i on are zero.  Zero lengths are counted and marked as well,
// under length 0, which no code uses.
unsigned DecoderCore::read_litlen_lengths_wide(unsigned i, unsigned n, LengthSets& sets) {
    WideBitInput w;
    if (!begin_wide_input(w)) return i;
    // The steps by the pre-code table's index, so that a symbol costs one
    // look-up; where the index starts a longer code (base 0), the tree is
    // walked and the step looked up by symbol.
    PrecodeStep steps[PRECODE_SYMBOLS];
    for (unsigned v = 0; v < PRECODE_SYMBOLS; ++v) steps[v] = precode_step(small_lengths, v);
    PrecodeStep indexed[1u << SMALL_TABLE_BITS];
    for (unsigned k = 0; k < (1u << SMALL_TABLE_BITS); ++k)
        indexed[k] = small_table[k] < PRECODE_SYMBOLS ? steps[small_table[k]] : PrecodeStep{0, 0, 0, 0};
    // One pre-code symbol with its extra bits takes at most 16 + 9 bits, and
    // the plain input needs 16 when it takes over.
    constexpr unsigned MOST_BITS = MAX_CODE_LENGTH + 9 + 16;
    while (i < n) {
        if (w.valid < MOST_BITS && !refill_wide_input(w)) break;
        PrecodeStep step = indexed[w.bits >> (64 - SMALL_TABLE_BITS)];
        if (step.base == 0) {
            int v = find_symbol(small_table, SMALL_TABLE_BITS, PRECODE_SYMBOLS, static_cast<unsigned>(w.bits >> 48));
            if (v < 0) break;
            step = steps[v];
        }
        // The extra bits as a number; none give 0.
        unsigned extra = static_cast<unsigned>(((w.bits << step.code_bits) >> 1) >> (63 - step.extra_bits));
        unsigned next = i + step.base + extra;
        if (next > LITLEN_SYMBOLS) break;
        litlen_lengths[i] = step.length;
        ++sets.count[step.length];
        sets.with_length[step.length][i / 64] |= std::uint64_t{1} << (i % 64);
        i = next;
        unsigned taken = step.code_bits + step.extra_bits;
        w.bits <<= taken;
        w.valid -= taken;
    }
    end_wide_input(w);
    return i;
}

}  // namespace zuk::format
