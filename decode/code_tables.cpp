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
// readers; every way such a value could lead outside a table or array ends the
// run with "Bad file data" instead:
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
#include "decode/code_tables.h"

#include <bit>
#include <cstring>

#include "archive/header.h"
#include "decode/bit_input.h"
#include "driver/run_state.h"

std::uint8_t litlen_lengths[LITLEN_SYMBOLS];
std::uint16_t litlen_table[1u << LITLEN_TABLE_BITS];
std::uint8_t small_lengths[PRECODE_SYMBOLS];
std::uint16_t small_table[1u << SMALL_TABLE_BITS];
std::uint16_t node_left[TREE_NODES];
std::uint16_t node_right[TREE_NODES];
CodeOrder litlen_order;
CodeOrder small_order;

// Code lengths that can't describe a code end the run.  With a garbled entry
// this usually means a wrong password; the wait makes guessing it slow.
[[noreturn]] static void bad_file_data() {
    if (CurrentHeader.garbled) sleep_seconds(5);
    fatal_error("Bad file data");
}

// Makes a table whose every lookup is bad data: all entries name node N, and
// node N leads to itself, so the walk runs out of bits without reaching a
// symbol.  Node N is the first node of this code's own range, unused because
// the code has none.  Serves the empty code and a single value out of range.
static void make_empty_code(std::uint16_t* table, unsigned table_size, unsigned symbol_count) {
    for (unsigned i = 0; i < table_size; ++i) table[i] = static_cast<std::uint16_t>(symbol_count);
    node_left[symbol_count] = static_cast<std::uint16_t>(symbol_count);
    node_right[symbol_count] = static_cast<std::uint16_t>(symbol_count);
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
static void build_ordered_table(unsigned symbol_count, const unsigned (&count)[MAX_CODE_LENGTH + 1],
                                unsigned table_bits, std::uint16_t* table, unsigned table_size, CodeOrder& order) {
    // The sum is kept whole: a complete code fills exactly 2^16, an empty
    // one nothing; every other sum is inconsistent (a multiple of 2^16 other
    // than 2^16 would pass a 16-bit check, but is an over-full code).
    std::uint32_t sum = 0;
    for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length)
        sum += static_cast<std::uint32_t>(count[length]) << (MAX_CODE_LENGTH - length);
    if (sum == 0) {
        order.complete = false;
        make_empty_code(table, table_size, symbol_count);
        return;
    }
    if (sum != 1u << MAX_CODE_LENGTH) bad_file_data();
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
                    if (avail >= TREE_NODES) bad_file_data();
                    node_left[avail] = 0;
                    node_right[avail] = 0;
                    *slot = static_cast<std::uint16_t>(avail);
                    ++avail;
                }
                slot = (code & mask) != 0 ? &node_right[*slot] : &node_left[*slot];
            }
            *slot = *symbol++;
        }
    }
}

void build_code_table(unsigned symbol_count, const std::uint8_t* lengths, unsigned table_bits,
                      std::uint16_t* table, unsigned table_size, CodeOrder& order) {
    unsigned longest = 0;
    for (unsigned s = 0; s < symbol_count; ++s) longest = lengths[s] > longest ? lengths[s] : longest;
    if (longest > MAX_CODE_LENGTH) bad_file_data();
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
    build_ordered_table(symbol_count, count, table_bits, table, table_size, order);
}

// The symbol whose code begins the 16 bits `top16`, or -1 when the tree
// walk runs out of bits without reaching one.
static inline int find_symbol(const std::uint16_t* table, unsigned table_bits, unsigned symbol_count,
                              unsigned top16) {
    unsigned s = table[top16 >> (16 - table_bits)];
    return s < symbol_count ? static_cast<int>(s) : walk_code_tree(s, top16, table_bits, symbol_count);
}

unsigned lookup_symbol(const std::uint16_t* table, unsigned table_bits, unsigned symbol_count,
                       const std::uint8_t* lengths) {
    int s = find_symbol(table, table_bits, symbol_count, bit_buffer);
    if (s < 0) bad_file_data();
    fill_bits(lengths[s]);
    return static_cast<unsigned>(s);
}

// Lengths of the pre-code or the distance code.  A count n of nbit bits, then
// n lengths: 0 to 6 as 3 bits, 7 and more as three 1 bits followed by one more
// 1 bit per step and a closing 0 bit.  After the length at the special index
// (the pre-code's third), 2 bits give a run of 0 to 3 zero lengths.  With
// n = 0 the code has one value, given in nbit bits, decoded with no bits.
void read_small_lengths(unsigned nn, unsigned nbit, int special_index) {
    unsigned n = get_bits(nbit);
    if (n == 0) {
        unsigned value = get_bits(nbit);
        for (unsigned i = 0; i < nn; ++i) small_lengths[i] = 0;
        small_order.complete = false;
        if (value >= nn)
            make_empty_code(small_table, 1u << SMALL_TABLE_BITS, nn);
        else
            for (auto& entry : small_table) entry = static_cast<std::uint16_t>(value);
        return;
    }
    if (n > nn) bad_file_data();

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
            if (i + zeros > nn) bad_file_data();
            while (zeros-- > 0) small_lengths[i++] = 0;
        }
    }
    while (i < nn) small_lengths[i++] = 0;
    build_code_table(nn, small_lengths, SMALL_TABLE_BITS, small_table, 1u << SMALL_TABLE_BITS, small_order);
}

// What the literal/length lengths read so far say about the code: the
// number of each length, and for each length the set of symbols that have
// it, from which the code order follows without a pass over all 510.
struct LengthSets {
    static constexpr unsigned WORDS = (LITLEN_SYMBOLS + 63) / 64;
    unsigned count[MAX_CODE_LENGTH + 1] = {};
    std::uint64_t with_length[MAX_CODE_LENGTH + 1][WORDS] = {};
};

// The extra bits of pre-code symbol v: 1 and 2 are followed by the length of
// their zero run.
static inline unsigned precode_extra_bits(unsigned v) { return v == 1 ? 4 : v == 2 ? 9 : 0; }

// Puts the lengths of pre-code symbol v, with the value of its extra bits,
// at index i; returns the index after them.  False in `fits` (and nothing
// put) when a zero run would pass the end of the lengths.
static inline unsigned put_lengths(unsigned i, unsigned v, unsigned extra, LengthSets& sets, bool& fits) {
    if (v <= 2) {
        unsigned zeros = v == 0 ? 1 : v == 1 ? extra + 3 : extra + 20;
        fits = i + zeros <= LITLEN_SYMBOLS;
        if (!fits) return i;
        std::memset(litlen_lengths + i, 0, zeros);
        return i + zeros;
    }
    unsigned length = v - 2;
    litlen_lengths[i] = static_cast<std::uint8_t>(length);
    ++sets.count[length];
    sets.with_length[length][i / 64] |= std::uint64_t{1} << (i % 64);
    fits = true;
    return i + 1;
}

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

static PrecodeStep precode_step(unsigned v) {
    auto bits = static_cast<std::uint8_t>(small_lengths[v]);
    auto extra_bits = static_cast<std::uint8_t>(precode_extra_bits(v));
    std::uint8_t base = v == 1 ? 3 : v == 2 ? 20 : 1;
    std::uint8_t length = v <= 2 ? 0 : static_cast<std::uint8_t>(v - 2);
    return {bits, extra_bits, base, length};
}

// Reads the lengths from index i towards n through the 64-bit input, as far
// as the stream's buffer and the entry allow; returns where it stopped.  A
// symbol that the plain reader must report as bad data is left to it.  The
// lengths from i on are zero.  Zero lengths are counted and marked as well,
// under length 0, which no code uses.
static unsigned read_litlen_lengths_wide(unsigned i, unsigned n, LengthSets& sets) {
    WideBitInput w;
    if (!begin_wide_input(w)) return i;
    // The steps by the pre-code table's index, so that a symbol costs one
    // look-up; where the index starts a longer code (base 0), the tree is
    // walked and the step looked up by symbol.
    PrecodeStep steps[PRECODE_SYMBOLS];
    for (unsigned v = 0; v < PRECODE_SYMBOLS; ++v) steps[v] = precode_step(v);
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

// Literal/length lengths, each a pre-code symbol: 0 is one zero length, 1 a
// run of 3 to 18 zero lengths (4 more bits), 2 a run of 20 to 531 zero lengths
// (9 more bits), 3 to 18 one length of 1 to 16.  A count n of 9 bits comes
// first; with n = 0 the code has one value, given in 9 bits.
void read_litlen_lengths() {
    unsigned n = get_bits(9);
    if (n == 0) {
        unsigned value = get_bits(9);
        for (auto& length : litlen_lengths) length = 0;
        litlen_order.complete = false;
        if (value >= LITLEN_SYMBOLS)
            make_empty_code(litlen_table, 1u << LITLEN_TABLE_BITS, LITLEN_SYMBOLS);
        else
            for (auto& entry : litlen_table) entry = static_cast<std::uint16_t>(value);
        return;
    }
    if (n > LITLEN_SYMBOLS) bad_file_data();

    std::memset(litlen_lengths, 0, LITLEN_SYMBOLS);
    LengthSets sets;
    unsigned i = read_litlen_lengths_wide(0, n, sets);
    while (i < n) {
        unsigned v = lookup_symbol(small_table, SMALL_TABLE_BITS, PRECODE_SYMBOLS, small_lengths);
        unsigned extra = get_bits(precode_extra_bits(v));
        bool fits;
        i = put_lengths(i, v, extra, sets, fits);
        if (!fits) bad_file_data();
    }

    std::uint16_t* symbol = litlen_order.symbols;
    for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length) {
        for (unsigned word = 0; word < LengthSets::WORDS; ++word)
            for (std::uint64_t set = sets.with_length[length][word]; set != 0; set &= set - 1)
                *symbol++ = static_cast<std::uint16_t>(word * 64 + static_cast<unsigned>(std::countr_zero(set)));
    }
    build_ordered_table(LITLEN_SYMBOLS, sets.count, LITLEN_TABLE_BITS, litlen_table, 1u << LITLEN_TABLE_BITS,
                        litlen_order);
}
