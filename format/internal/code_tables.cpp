// Canonical Huffman codes of a compressed block: reading their lengths,
// building lookup tables and decoding one symbol.
//
// Each block opens with three codes: the pre-code (19 symbols), which codes
// the literal/length lengths; the literal/length code (510 symbols); and the
// distance code (17 classes).  The codes are canonical: codes of length 1
// come first, then those of length 2 and so on, and within one length in
// increasing symbol order.  A code of length L is the top L bits of a 16-bit
// value, read most significant bit first.
//
// Table layout.  A table of b bits is indexed by the top b bits of
// `bit_buffer`:
//
//     entry < N     the symbol; its code is at most b bits long
//     entry >= N    a tree node; the bits below the top b of `bit_buffer`
//                   choose `node_left` (0) or `node_right` (1), level by
//                   level, until a symbol (< N) is reached
//
// Node numbers are handed out from the code's symbol count N upwards (510,
// 19 or 17), so the distance code's few nodes never meet those of the
// literal/length code while both are in use.
//
// Bad data.  Damaged data or a wrong password can carry any value into these
// readers; every way such a value could lead outside a table or array is bad
// data instead (the step sets `fault` and returns):
//   - a count of lengths above the code's symbol count;
//   - a zero run that passes the end of the lengths array;
//   - a code length above 16 (the unary form can give up to 20);
//   - a length set whose sum is neither a complete code (65536) nor empty;
//   - more tree nodes than `node_left` and `node_right` hold (only a guard:
//     a complete code never needs them).
// Two kinds of code are accepted when they are read and only fail when a
// symbol is decoded with them: a length set with no lengths at all, and a
// single value (the n = 0 form) at or above the symbol count.  A block that
// never uses such a code (a distance code in a block without matches, say)
// is well formed, and is decoded.
#include "format/internal/decoder_core.h"

#include <bit>
#include <cstring>

namespace zuk::format {

// Makes a table whose every lookup is bad data: all entries name node N, and
// node N leads to itself, so the walk runs out of bits without reaching a
// symbol.  Node N is the first node of this code's own range, unused because
// the code has none.  Serves the empty code and a single value out of range.
static void make_empty_code(DecoderCore& d, std::uint16_t* table, unsigned table_size, unsigned symbol_count) {
    for (unsigned i = 0; i < table_size; ++i) table[i] = static_cast<std::uint16_t>(symbol_count);
    d.node_left[symbol_count] = static_cast<std::uint16_t>(symbol_count);
    d.node_right[symbol_count] = static_cast<std::uint16_t>(symbol_count);
}

// Fills `count` entries with `value`, 16 bytes at a time.
static inline void fill_run(std::uint16_t* to, std::uint16_t value, unsigned count) {
    const std::uint64_t four = value * std::uint64_t{0x0001000100010001};
    unsigned k = 0;
    for (; k + 8 <= count; k += 8) {
        std::memcpy(to + k, &four, sizeof four);
        std::memcpy(to + k + 4, &four, sizeof four);
    }
    for (; k < count; ++k) to[k] = value;
}

// The table of a code from its symbols in code order (in `order`) and the
// number of codes of each length, all of them 16 bits or less.
static void build_ordered_table(DecoderCore& d, unsigned symbol_count, const unsigned (&count)[MAX_CODE_LENGTH + 1],
                                unsigned table_bits, std::uint16_t* table, unsigned table_size, CodeOrder& order) {
    // The sum is kept whole: a complete code fills exactly 2^16, an empty
    // one nothing; every other sum is inconsistent (a multiple of 2^16 other
    // than 2^16 would pass a 16-bit check, but is an over-full code).
    std::uint32_t sum = 0;
    for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length)
        sum += static_cast<std::uint32_t>(count[length]) << (MAX_CODE_LENGTH - length);
    if (sum == 0) {
        order.complete = false;
        make_empty_code(d, table, table_size, symbol_count);
        return;
    }
    if (sum != 1u << MAX_CODE_LENGTH) return d.bad_data();
    for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length)
        order.count[length] = static_cast<std::uint16_t>(count[length]);
    order.complete = true;

    // A code of L <= b bits is a run of 2^(b - L) entries, and the runs
    // follow each other in code order from entry 0.
    const std::uint16_t* symbol = order.symbols;
    unsigned entry = 0;
    for (unsigned length = 1; length <= table_bits; ++length) {
        unsigned run = 1u << (table_bits - length);
        for (unsigned k = count[length]; k > 0; --k, entry += run) fill_run(table + entry, *symbol++, run);
    }

    // The entries after them are reached only by longer codes: they are the
    // roots of trees, and start empty.  A longer code keeps its 16-bit value,
    // which advances by 2^(16 - L) per code; below the table's b bits it
    // walks (and grows) the tree one level per bit, and the symbol goes into
    // the last slot.
    for (unsigned i = entry; i < table_size; ++i) table[i] = 0;
    unsigned jut = MAX_CODE_LENGTH - table_bits;
    std::uint32_t next_code = static_cast<std::uint32_t>(entry) << jut;
    unsigned avail = symbol_count;
    for (unsigned length = table_bits + 1; length <= MAX_CODE_LENGTH; ++length) {
        for (unsigned k = count[length]; k > 0; --k) {
            std::uint32_t code = next_code;
            next_code += 1u << (MAX_CODE_LENGTH - length);
            std::uint16_t* slot = &table[code >> jut];
            std::uint32_t mask = 1u << (15 - table_bits);
            for (unsigned level = table_bits; level < length; ++level, mask >>= 1) {
                if (*slot == 0) {
                    // A complete code needs fewer than N nodes; the check
                    // only guards the arrays.
                    if (avail >= TREE_NODES) return d.bad_data();
                    d.node_left[avail] = 0;
                    d.node_right[avail] = 0;
                    *slot = static_cast<std::uint16_t>(avail);
                    ++avail;
                }
                slot = (code & mask) != 0 ? &d.node_right[*slot] : &d.node_left[*slot];
            }
            *slot = *symbol++;
        }
    }
}

void DecoderCore::build_code_table(unsigned symbol_count, const std::uint8_t* lengths, unsigned table_bits,
                                   std::uint16_t* table, unsigned table_size, CodeOrder& order) {
    unsigned longest = 0;
    for (unsigned s = 0; s < symbol_count; ++s) longest = lengths[s] > longest ? lengths[s] : longest;
    if (longest > MAX_CODE_LENGTH) return bad_data();
    unsigned count[MAX_CODE_LENGTH + 1] = {};
    for (unsigned s = 0; s < symbol_count; ++s) ++count[lengths[s]];

    // The symbols sorted by length, and within a length by value (a counting
    // sort): this is the order of their codes.  Those without a code go
    // behind the others.
    unsigned offset[MAX_CODE_LENGTH + 1];
    offset[1] = 0;
    for (unsigned length = 1; length < MAX_CODE_LENGTH; ++length) offset[length + 1] = offset[length] + count[length];
    offset[0] = offset[MAX_CODE_LENGTH] + count[MAX_CODE_LENGTH];
    for (unsigned s = 0; s < symbol_count; ++s) order.symbols[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    build_ordered_table(*this, symbol_count, count, table_bits, table, table_size, order);
}

unsigned DecoderCore::lookup_symbol(const std::uint16_t* table, unsigned table_bits, unsigned symbol_count,
                                    const std::uint8_t* lengths) {
    int s = find_symbol(table, table_bits, symbol_count, bit_buffer);
    if (s < 0) {
        bad_data();
        return 0;
    }
    fill_bits(lengths[s]);
    return static_cast<unsigned>(s);
}

// Lengths of the pre-code or the distance code.  A count n of nbit bits, then
// n lengths: 0 to 6 as 3 bits, 7 and more as three 1 bits followed by one more
// 1 bit per step and a closing 0 bit.  After the length at the special index
// (the pre-code's third), 2 bits give a run of 0 to 3 zero lengths.  With
// n = 0 the code has one value, given in nbit bits, decoded with no bits.
void DecoderCore::read_small_lengths(unsigned nn, unsigned nbit, int special_index) {
    unsigned n = get_bits(nbit);
    if (n == 0) {
        unsigned value = get_bits(nbit);
        for (unsigned i = 0; i < nn; ++i) small_lengths[i] = 0;
        small_order.complete = false;
        if (value >= nn)
            make_empty_code(*this, small_table, 1u << SMALL_TABLE_BITS, nn);
        else
            for (auto& entry : small_table) entry = static_cast<std::uint16_t>(value);
        return;
    }
    if (n > nn) return bad_data();

    unsigned i = 0;
    while (i < n) {
        unsigned length = bit_buffer >> 13;
        if (length == 7) {
            // Count the ones from bit 12 down to the first zero (at most 13).
            for (unsigned bit = 1u << 12; bit != 0 && (bit_buffer & bit) != 0; bit >>= 1) ++length;
        }
        fill_bits(length < 7 ? 3 : length - 3);
        small_lengths[i++] = static_cast<std::uint8_t>(length);
        if (special_index >= 0 && i == static_cast<unsigned>(special_index)) {
            unsigned zeros = get_bits(2);
            if (i + zeros > nn) return bad_data();
            while (zeros-- > 0) small_lengths[i++] = 0;
        }
    }
    while (i < nn) small_lengths[i++] = 0;
    build_code_table(nn, small_lengths, SMALL_TABLE_BITS, small_table, 1u << SMALL_TABLE_BITS, small_order);
}

// Puts the lengths of pre-code symbol v, with the value of its extra bits,
// at index i; returns the index after them.  False in `fits` (and nothing
// put) when a zero run would pass the end of the lengths.
static inline unsigned put_lengths(std::uint8_t* lengths, unsigned i, unsigned v, unsigned extra, LengthSets& sets,
                                   bool& fits) {
    if (v <= 2) {
        unsigned zeros = v == 0 ? 1 : v == 1 ? extra + 3 : extra + 20;
        fits = i + zeros <= LITLEN_SYMBOLS;
        if (!fits) return i;
        std::memset(lengths + i, 0, zeros);
        return i + zeros;
    }
    unsigned length = v - 2;
    lengths[i] = static_cast<std::uint8_t>(length);
    ++sets.count[length];
    sets.with_length[length][i / 64] |= std::uint64_t{1} << (i % 64);
    fits = true;
    return i + 1;
}

// Literal/length lengths, each a pre-code symbol: 0 is one zero length, 1 a
// run of 3 to 18 zero lengths (4 more bits), 2 a run of 20 to 531 zero lengths
// (9 more bits), 3 to 18 one length of 1 to 16.  A count n of 9 bits comes
// first; with n = 0 the code has one value, given in 9 bits.
void DecoderCore::read_litlen_lengths() {
    unsigned n = get_bits(9);
    if (n == 0) {
        unsigned value = get_bits(9);
        for (auto& length : litlen_lengths) length = 0;
        litlen_order.complete = false;
        if (value >= LITLEN_SYMBOLS)
            make_empty_code(*this, litlen_table, 1u << LITLEN_TABLE_BITS, LITLEN_SYMBOLS);
        else
            for (auto& entry : litlen_table) entry = static_cast<std::uint16_t>(value);
        return;
    }
    if (n > LITLEN_SYMBOLS) return bad_data();

    std::memset(litlen_lengths, 0, LITLEN_SYMBOLS);
    LengthSets sets;
    unsigned i = read_litlen_lengths_wide(0, n, sets);
    while (i < n) {
        unsigned v = lookup_symbol(small_table, SMALL_TABLE_BITS, PRECODE_SYMBOLS, small_lengths);
        if (fault != DecodeResult::done) return;
        unsigned extra = get_bits(precode_extra_bits(v));
        bool fits;
        i = put_lengths(litlen_lengths, i, v, extra, sets, fits);
        if (!fits) return bad_data();
    }

    std::uint16_t* symbol = litlen_order.symbols;
    for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length) {
        for (unsigned word = 0; word < LengthSets::WORDS; ++word)
            for (std::uint64_t set = sets.with_length[length][word]; set != 0; set &= set - 1)
                *symbol++ = static_cast<std::uint16_t>(word * 64 + static_cast<unsigned>(std::countr_zero(set)));
    }
    build_ordered_table(*this, LITLEN_SYMBOLS, sets.count, LITLEN_TABLE_BITS, litlen_table,
                        1u << LITLEN_TABLE_BITS, litlen_order);
}

}  // namespace zuk::format
