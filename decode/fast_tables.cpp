// The fast path's tables for the block just read, and the choice of the loop
// that reads it.
#include <cstring>

#include "decode/fast_common.h"
#include "decode/fast_path.h"

namespace fast {

std::uint32_t litlen_entries[1u << LITLEN_TABLE_BITS];
std::uint32_t distance_entries[1u << SMALL_TABLE_BITS];
Form block_form = Form::alternating;

namespace {

constexpr unsigned TABLE_SIZE = 1u << LITLEN_TABLE_BITS;

// The loop for runs suits a block when literals make up 70 % of its symbols
// or more, or when its matches are 16 bytes long on average or longer, as
// the code lengths promise them; elsewhere literals and short matches
// alternate.
constexpr std::uint32_t RUNS_LITERAL_SHARE = 45875;  // in units of 2^-16
constexpr unsigned RUNS_MATCH_LENGTH = 16;

Form choose_form() {
    // The single value form and the empty code have no canonical runs and
    // weigh nothing; they go to the loop for runs.
    if (!litlen_order.complete) return Form::runs;
    std::uint64_t literal_weight = 0, match_weight = 0, match_bytes = 0;
    const std::uint16_t* symbol = litlen_order.symbols;
    for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length) {
        std::uint64_t weight = 1u << (MAX_CODE_LENGTH - length);
        for (unsigned k = litlen_order.count[length]; k > 0; --k) {
            unsigned s = *symbol++;
            if (s < FIRST_MATCH_SYMBOL) {
                literal_weight += weight;
            } else {
                match_weight += weight;
                match_bytes += weight * (s - FIRST_MATCH_SYMBOL + MIN_MATCH_LENGTH);
            }
        }
    }
    bool literal_runs = literal_weight << 16 >= RUNS_LITERAL_SHARE * (literal_weight + match_weight);
    bool long_matches = match_weight != 0 && match_bytes >= RUNS_MATCH_LENGTH * match_weight;
    return literal_runs || long_matches ? Form::runs : Form::alternating;
}

// What the distance code at each index of its own table adds to a combined
// entry: p << CLASS_SHIFT | m << 8 | COMBINED | (m + extra bits) for a class
// p with an m-bit code, or m = 31 where the code is longer than the table's
// bits (or empty), which no match code leaves room for.
std::uint32_t distance_parts[1u << SMALL_TABLE_BITS];

constexpr std::uint32_t NO_DISTANCE_PART = 31u << 8;

// The distance parts and the fast path's own distance entries, one pass over
// the distance code's table.
void make_distance_entries() {
    for (unsigned k = 0; k < (1u << SMALL_TABLE_BITS); ++k) {
        unsigned p = small_table[k];
        if (p < DISTANCE_SYMBOLS) {
            unsigned m = small_lengths[p];
            distance_parts[k] = m <= LITLEN_TABLE_BITS
                                    ? p << CLASS_SHIFT | m << 8 | COMBINED | (m + (p == 0 ? 0 : p - 1))
                                    : NO_DISTANCE_PART;
            distance_entries[k] = distance_class_entry(p) | m;
        } else {
            distance_parts[k] = NO_DISTANCE_PART;
            distance_entries[k] = p << 16 | DISTANCE_TREE;
        }
    }
}

// The entry of a match symbol s of `length` bits whose code is followed by
// `rest` (the index bits behind it, zeros after them): with its distance
// class when the whole distance code is among those bits, since any bits
// after them give the same class.
std::uint32_t match_part(unsigned rest, unsigned length) {
    std::uint32_t part = distance_parts[(rest & (TABLE_SIZE - 1)) >> (LITLEN_TABLE_BITS - SMALL_TABLE_BITS)];
    if (length + ((part >> 8) & LENGTH_MASK) <= LITLEN_TABLE_BITS) return part + (length << 8) + length;
    return length;
}

// The same for a literal in the loop for runs: a second literal joins it
// when its code is among those bits.
std::uint32_t runs_literal_part(unsigned rest, unsigned length) {
    unsigned second = litlen_table[rest & (TABLE_SIZE - 1)];
    if (second < FIRST_MATCH_SYMBOL && length + litlen_lengths[second] <= LITLEN_TABLE_BITS)
        return second << 24 | 2u << 8 | LITERAL | (length + litlen_lengths[second]);
    return 1u << 8 | LITERAL | length;
}

std::uint32_t alternating_literal(unsigned s, unsigned length) {
    return s << SYMBOL_SHIFT | LITERAL_CLASS << CLASS_SHIFT | length << 8 | COMBINED | LITERAL | length;
}

// The entry at index i, worked out alone: for codes without canonical runs.
std::uint32_t single_entry(unsigned i, Form form) {
    unsigned s = litlen_table[i];
    if (s >= LITLEN_SYMBOLS) return s << 8 | TREE;
    unsigned length = litlen_lengths[s];
    if (s >= FIRST_MATCH_SYMBOL) return s << SYMBOL_SHIFT | match_part(i << length, length);
    return form == Form::runs ? s << 16 | runs_literal_part(i << length, length) : alternating_literal(s, length);
}

// `count` entries of one value, 16 bytes at a time.
inline void fill_run(std::uint32_t* to, std::uint32_t value, unsigned count) {
    const std::uint32_t pattern[4] = {value, value, value, value};
    unsigned k = 0;
    for (; k + 4 <= count; k += 4) std::memcpy(to + k, pattern, sizeof pattern);
    for (; k < count; ++k) to[k] = value;
}

// The parts of the literals of `length` bits in the loop for runs, for the
// complete code: the 12 - L index bits behind such a literal are the start
// of the next code, so they are laid out like a table of 12 - L bits, filled
// in code order: a run for each code that fits, a pair where that code is a
// literal too, one literal alone where it is a match or longer.
void make_runs_literal_parts(unsigned length, std::uint32_t* parts) {
    const unsigned rest_bits = LITLEN_TABLE_BITS - length;
    const std::uint32_t alone = 1u << 8 | LITERAL | length;
    const std::uint16_t* symbol = litlen_order.symbols;
    std::uint32_t* part = parts;
    for (unsigned second_length = 1; second_length <= rest_bits; ++second_length) {
        const unsigned run = 1u << (rest_bits - second_length);
        const std::uint32_t pair = 2u << 8 | LITERAL | (length + second_length);
        for (unsigned k = litlen_order.count[second_length]; k > 0; --k, ++symbol, part += run) {
            unsigned second = *symbol;
            fill_run(part, second < FIRST_MATCH_SYMBOL ? second << 24 | pair : alone, run);
        }
    }
    fill_run(part, alone, static_cast<unsigned>(parts + (1u << rest_bits) - part));
}

// The entries of the complete literal/length code, length by length in code
// order.  A code of L <= 12 bits fills an aligned run of 2^(12 - L) entries,
// and within a run the index bits behind the code are the same whatever the
// symbol: what follows from them is worked out once per length and kind, and
// each run is then filled in one pass.  Within a length the literals come
// first (they are the lower values).
void make_entries_in_code_order(Form form) {
    static std::uint32_t parts[TABLE_SIZE / 2];
    const std::uint16_t* symbol = litlen_order.symbols;
    std::uint32_t* entry = litlen_entries;
    for (unsigned length = 1; length <= LITLEN_TABLE_BITS; ++length) {
        const unsigned run = 1u << (LITLEN_TABLE_BITS - length);
        const std::uint16_t* end = symbol + litlen_order.count[length];
        if (symbol != end && *symbol < FIRST_MATCH_SYMBOL) {
            if (form == Form::alternating) {
                for (; symbol != end && *symbol < FIRST_MATCH_SYMBOL; ++symbol, entry += run)
                    fill_run(entry, alternating_literal(*symbol, length), run);
            } else {
                make_runs_literal_parts(length, parts);
                for (; symbol != end && *symbol < FIRST_MATCH_SYMBOL; ++symbol, entry += run) {
                    std::uint32_t first = static_cast<std::uint32_t>(*symbol) << 16;
                    for (unsigned j = 0; j < run; ++j) entry[j] = first | parts[j];
                }
            }
        }
        if (symbol != end) {
            for (unsigned j = 0; j < run; ++j) parts[j] = match_part(j << length, length);
            for (; symbol != end; ++symbol, entry += run) {
                std::uint32_t high = static_cast<std::uint32_t>(*symbol) << SYMBOL_SHIFT;
                for (unsigned j = 0; j < run; ++j) entry[j] = high | parts[j];
            }
        }
    }
    // The rest are the roots of the trees of longer codes.
    for (unsigned i = static_cast<unsigned>(entry - litlen_entries); i < TABLE_SIZE; ++i)
        litlen_entries[i] = static_cast<std::uint32_t>(litlen_table[i]) << 8 | TREE;
}

}  // namespace

void make_tables() {
    block_form = choose_form();
    make_distance_entries();
    if (litlen_order.complete) {
        make_entries_in_code_order(block_form);
    } else {
        for (unsigned i = 0; i < TABLE_SIZE; ++i) litlen_entries[i] = single_entry(i, block_form);
    }
}

}  // namespace fast

void make_fast_tables() { fast::make_tables(); }
