// The fast path's tables for the block just read, and the choice of the loop
// that reads it.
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
    std::uint64_t literal_weight = 0, match_weight = 0, match_bytes = 0;
    for (unsigned s = 0; s < LITLEN_SYMBOLS; ++s) {
        if (litlen_lengths[s] == 0) continue;
        std::uint64_t weight = 1u << (MAX_CODE_LENGTH - litlen_lengths[s]);
        if (s < FIRST_MATCH_SYMBOL) {
            literal_weight += weight;
        } else {
            match_weight += weight;
            match_bytes += weight * (s - FIRST_MATCH_SYMBOL + MIN_MATCH_LENGTH);
        }
    }
    // A code of a single symbol has length 0.
    if (litlen_table[0] < LITLEN_SYMBOLS && litlen_lengths[litlen_table[0]] == 0) return Form::runs;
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

void make_distance_parts() {
    for (unsigned k = 0; k < (1u << SMALL_TABLE_BITS); ++k) {
        unsigned p = small_table[k];
        unsigned m = p < DISTANCE_SYMBOLS ? small_lengths[p] : 0;
        distance_parts[k] = p < DISTANCE_SYMBOLS && m <= LITLEN_TABLE_BITS
                                ? p << CLASS_SHIFT | m << 8 | COMBINED | (m + (p == 0 ? 0 : p - 1))
                                : NO_DISTANCE_PART;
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

// The entry at index i, worked out alone.
std::uint32_t single_entry(unsigned i, Form form) {
    unsigned s = litlen_table[i];
    if (s >= LITLEN_SYMBOLS) return s << 8 | TREE;
    unsigned length = litlen_lengths[s];
    if (s >= FIRST_MATCH_SYMBOL) return s << SYMBOL_SHIFT | match_part(i << length, length);
    return form == Form::runs ? s << 16 | runs_literal_part(i << length, length) : alternating_literal(s, length);
}

}  // namespace

void make_tables() {
    block_form = choose_form();
    make_distance_parts();

    // A code of L <= 12 bits fills an aligned run of 2^(12 - L) entries (the
    // code is canonical), and within a run the index bits behind the code
    // are the same whatever the symbol: what follows from them is worked out
    // once per length and kind, and each run is then filled in one pass.
    static std::uint32_t match_parts[2 * TABLE_SIZE];
    static std::uint32_t literal_parts[2 * TABLE_SIZE];
    bool have_match_parts[LITLEN_TABLE_BITS + 1] = {};
    bool have_literal_parts[LITLEN_TABLE_BITS + 1] = {};
    for (unsigned i = 0; i < TABLE_SIZE;) {
        unsigned s = litlen_table[i];
        if (s >= LITLEN_SYMBOLS) {
            litlen_entries[i++] = s << 8 | TREE;
            continue;
        }
        unsigned length = litlen_lengths[s];
        unsigned run = length <= LITLEN_TABLE_BITS ? 1u << (LITLEN_TABLE_BITS - length) : 0;
        if (run == 0 || (i & (run - 1)) != 0 || i + run > TABLE_SIZE) {
            // Not a run of a canonical code; cannot happen, but an entry
            // alone is always right.
            litlen_entries[i] = single_entry(i, block_form);
            ++i;
            continue;
        }
        if (s < FIRST_MATCH_SYMBOL && block_form == Form::alternating) {
            std::uint32_t entry = alternating_literal(s, length);
            for (unsigned j = 0; j < run; ++j) litlen_entries[i + j] = entry;
        } else if (s < FIRST_MATCH_SYMBOL) {
            std::uint32_t* parts = literal_parts + run;
            if (!have_literal_parts[length]) {
                have_literal_parts[length] = true;
                for (unsigned j = 0; j < run; ++j) parts[j] = runs_literal_part(j << length, length);
            }
            for (unsigned j = 0; j < run; ++j) litlen_entries[i + j] = s << 16 | parts[j];
        } else {
            std::uint32_t* parts = match_parts + run;
            if (!have_match_parts[length]) {
                have_match_parts[length] = true;
                for (unsigned j = 0; j < run; ++j) parts[j] = match_part(j << length, length);
            }
            for (unsigned j = 0; j < run; ++j) litlen_entries[i + j] = s << SYMBOL_SHIFT | parts[j];
        }
        i += run;
    }
    for (unsigned i = 0; i < (1u << SMALL_TABLE_BITS); ++i) {
        unsigned p = small_table[i];
        distance_entries[i] =
            p < DISTANCE_SYMBOLS ? distance_class_entry(p) | small_lengths[p] : p << 16 | DISTANCE_TREE;
    }
}

}  // namespace fast

void make_fast_tables() { fast::make_tables(); }
