// The fast path's tables for the block just read, and the choice of the loop
// that reads it.
#include <cstring>

#include "format/internal/fast_common.h"

namespace zuk::format::fast {

namespace {

constexpr unsigned TABLE_SIZE = 1u << LITLEN_TABLE_BITS;

// The loop for runs suits a block, as its code lengths promise it, when
// literals make up 80 % of its symbols or more; or 70 % or more, with
// matches of 7 bytes or more on average between them; or when its matches
// are 16 bytes long on average or longer.  Elsewhere literals and short
// matches alternate.  (Measured on text, images, databases and machine
// code: machine code has as many literals as images, but shorter matches,
// and goes faster through the loop for alternating symbols.)
constexpr std::uint32_t RUNS_LITERAL_SHARE = 52429;         // in units of 2^-16
constexpr std::uint32_t RUNS_SOME_LITERAL_SHARE = 45875;    // in units of 2^-16
constexpr unsigned RUNS_SOME_MATCH_LENGTH = 7;
constexpr unsigned RUNS_MATCH_LENGTH = 16;

Form choose_form(DecoderCore& d) {
    // The single value form and the empty code have no canonical runs and
    // weigh nothing; they go to the loop for runs.
    if (!d.litlen_order.complete) return Form::runs;
    std::uint64_t literal_weight = 0, match_weight = 0, match_bytes = 0;
    const std::uint16_t* symbol = d.litlen_order.symbols;
    for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length) {
        const unsigned n = d.litlen_order.count[length];
        unsigned literals = 0;
        std::uint64_t length_bytes = 0;
        for (unsigned k = 0; k < n; ++k) {
            unsigned s = symbol[k];
            bool match = s >= FIRST_MATCH_SYMBOL;
            literals += !match;
            length_bytes += match ? s - FIRST_MATCH_SYMBOL + MIN_MATCH_LENGTH : 0;
        }
        symbol += n;
        d.literal_count[length] = literals;
        literal_weight += static_cast<std::uint64_t>(literals) << (MAX_CODE_LENGTH - length);
        match_weight += static_cast<std::uint64_t>(n - literals) << (MAX_CODE_LENGTH - length);
        match_bytes += length_bytes << (MAX_CODE_LENGTH - length);
    }
    const std::uint64_t weight = literal_weight + match_weight;
    bool literal_runs = literal_weight << 16 >= RUNS_LITERAL_SHARE * weight;
    bool some_literal_runs = literal_weight << 16 >= RUNS_SOME_LITERAL_SHARE * weight &&
                             match_bytes >= RUNS_SOME_MATCH_LENGTH * match_weight;
    bool long_matches = match_weight != 0 && match_bytes >= RUNS_MATCH_LENGTH * match_weight;
    return literal_runs || some_literal_runs || long_matches ? Form::runs : Form::alternating;
}

// What the distance code at each index of its own table adds to a combined
// entry (DecoderCore::distance_parts): p << CLASS_SHIFT | m << 8 | COMBINED |
// (m + extra bits) for a class p with an m-bit code, or m = 31 where the code
// is longer than the table's bits (or empty), which no match code leaves
// room for.

constexpr std::uint32_t NO_DISTANCE_PART = 31u << 8;

std::uint32_t distance_part(unsigned p, unsigned m) {
    return p << CLASS_SHIFT | m << 8 | COMBINED | (m + (p == 0 ? 0 : p - 1));
}

// The distance code's classes in code order: `small_order`, which the
// distance code, the last of a block header's three codes, was built with.
// For the single value form and the empty code it is not complete, and the
// tables that depend on it are made entry by entry.
const CodeOrder& distance_order(const DecoderCore& d) { return d.small_order; }

// `count` entries of one value, 16 bytes at a time.
inline void fill_run(std::uint32_t* to, std::uint32_t value, unsigned count) {
    const std::uint64_t pair = static_cast<std::uint64_t>(value) << 32 | value;
    unsigned k = 0;
    for (; k + 4 <= count; k += 4) {
        std::memcpy(to + k, &pair, sizeof pair);
        std::memcpy(to + k + 2, &pair, sizeof pair);
    }
    for (; k < count; ++k) to[k] = value;
}

// The distance parts and the fast path's own distance entries: in code
// order, a run of 2^(8 - m) entries for each code of m <= 8 bits and the
// roots of the trees of longer codes after them; entry by entry for a code
// without canonical runs.
void make_distance_entries(DecoderCore& d) {
    if (distance_order(d).complete) {
        const std::uint16_t* p = distance_order(d).symbols;
        unsigned k = 0;
        for (unsigned m = 1; m <= SMALL_TABLE_BITS; ++m) {
            const unsigned run = 1u << (SMALL_TABLE_BITS - m);
            for (unsigned n = distance_order(d).count[m]; n > 0; --n, ++p, k += run) {
                fill_run(d.distance_parts + k, distance_part(*p, m), run);
                fill_run(d.distance_entries + k, distance_class_entry(*p) | m, run);
            }
        }
        for (; k < (1u << SMALL_TABLE_BITS); ++k) {
            d.distance_parts[k] = NO_DISTANCE_PART;
            d.distance_entries[k] = static_cast<std::uint32_t>(d.small_table[k]) << 16 | DISTANCE_TREE;
        }
        return;
    }
    for (unsigned k = 0; k < (1u << SMALL_TABLE_BITS); ++k) {
        unsigned p = d.small_table[k];
        if (p < DISTANCE_SYMBOLS) {
            unsigned m = d.small_lengths[p];
            d.distance_parts[k] = m <= LITLEN_TABLE_BITS ? distance_part(p, m) : NO_DISTANCE_PART;
            d.distance_entries[k] = distance_class_entry(p) | m;
        } else {
            d.distance_parts[k] = NO_DISTANCE_PART;
            d.distance_entries[k] = p << 16 | DISTANCE_TREE;
        }
    }
}

// The entry of a match symbol s of `length` bits whose code is followed by
// `rest` (the index bits behind it, zeros after them): with its distance
// class when the whole distance code is among those bits, since any bits
// after them give the same class.
std::uint32_t match_part(DecoderCore& d, unsigned rest, unsigned length) {
    std::uint32_t part = d.distance_parts[(rest & (TABLE_SIZE - 1)) >> (LITLEN_TABLE_BITS - SMALL_TABLE_BITS)];
    if (length + ((part >> 8) & LENGTH_MASK) <= LITLEN_TABLE_BITS) return part + (length << 8) + length;
    return length;
}

// The same for a literal in the loop for runs: a second literal joins it
// when its code is among those bits.
std::uint32_t runs_literal_part(DecoderCore& d, unsigned rest, unsigned length) {
    unsigned second = d.litlen_table[rest & (TABLE_SIZE - 1)];
    if (second < FIRST_MATCH_SYMBOL && length + d.litlen_lengths[second] <= LITLEN_TABLE_BITS)
        return second << 24 | 2u << 8 | LITERAL | (length + d.litlen_lengths[second]);
    return 1u << 8 | LITERAL | length;
}

std::uint32_t alternating_literal(unsigned s, unsigned length) {
    return s << SYMBOL_SHIFT | LITERAL_CLASS << CLASS_SHIFT | length << 8 | COMBINED | LITERAL | length;
}

// The entry at index i, worked out alone: for codes without canonical runs.
std::uint32_t single_entry(DecoderCore& d, unsigned i, Form form) {
    unsigned s = d.litlen_table[i];
    if (s >= LITLEN_SYMBOLS) return s << 8 | TREE;
    unsigned length = d.litlen_lengths[s];
    if (s >= FIRST_MATCH_SYMBOL) return s << SYMBOL_SHIFT | match_part(d, i << length, length);
    return form == Form::runs ? s << 16 | runs_literal_part(d, i << length, length) : alternating_literal(s, length);
}

// The parts of the literals of `length` bits in the loop for runs, for the
// complete code: the 12 - L index bits behind such a literal are the start
// of the next code, so they are laid out like a table of 12 - L bits, filled
// in code order: a run for each code that fits, a pair where that code is a
// literal too, one literal alone where it is a match or longer.  `symbol_bits`
// (the first symbol of the length in its field) is joined to every part, so
// that the parts are that symbol's run.
void make_runs_literal_parts(DecoderCore& d, unsigned length, std::uint32_t symbol_bits, std::uint32_t* parts) {
    const unsigned rest_bits = LITLEN_TABLE_BITS - length;
    const std::uint32_t alone = symbol_bits | 1u << 8 | LITERAL | length;
    const std::uint16_t* symbol = d.litlen_order.symbols;
    std::uint32_t* part = parts;
    for (unsigned second_length = 1; second_length <= rest_bits; ++second_length) {
        const unsigned run = 1u << (rest_bits - second_length);
        const unsigned n = d.litlen_order.count[second_length];
        const std::uint32_t pair = symbol_bits | 2u << 8 | LITERAL | (length + second_length);
        auto part_of = [&](unsigned second) { return second < FIRST_MATCH_SYMBOL ? second << 24 | pair : alone; };
        if (run == 1) {
            for (unsigned k = 0; k < n; ++k) part[k] = part_of(symbol[k]);
        } else {
            for (unsigned k = 0; k < n; ++k) fill_run(part + k * run, part_of(symbol[k]), run);
        }
        symbol += n;
        part += n * run;
    }
    fill_run(part, alone, static_cast<unsigned>(parts + (1u << rest_bits) - part));
}

// The parts of the matches of `length` bits, for the complete code: the
// 12 - L index bits behind such a match are the start of the distance code,
// laid out like a table of 12 - L bits in that code's order: a run for each
// code that fits (and is resolved by the distance table's 8 bits), the
// match alone after them.  `symbol_bits` as for the literals.
void make_match_parts(DecoderCore& d, unsigned length, std::uint32_t symbol_bits, std::uint32_t* parts) {
    const unsigned rest_bits = LITLEN_TABLE_BITS - length;
    if (!distance_order(d).complete) {
        for (unsigned j = 0; j < (1u << rest_bits); ++j) parts[j] = symbol_bits | match_part(d, j << length, length);
        return;
    }
    const unsigned longest = rest_bits < SMALL_TABLE_BITS ? rest_bits : SMALL_TABLE_BITS;
    const std::uint16_t* p = distance_order(d).symbols;
    std::uint32_t* part = parts;
    for (unsigned m = 1; m <= longest; ++m) {
        const unsigned run = 1u << (rest_bits - m);
        for (unsigned n = distance_order(d).count[m]; n > 0; --n, ++p, part += run)
            fill_run(part, symbol_bits | (distance_part(*p, m) + (length << 8) + length), run);
    }
    fill_run(part, symbol_bits | length, static_cast<unsigned>(parts + (1u << rest_bits) - part));
}

// The runs of the other symbols of a length, from the first one's run at
// `first`: `n` - 1 runs of `run` entries behind it, one for each of
// `symbols` after the first, with the symbol field (at `shift`) changed.
void put_runs(std::uint32_t* first, unsigned run, const std::uint16_t* symbols, unsigned n, unsigned shift) {
    const std::uint32_t first_bits = static_cast<std::uint32_t>(symbols[0]) << shift;
    std::uint32_t* to = first + run;
    if (run == 1) {
        for (unsigned k = 1; k < n; ++k) to[k - 1] = (static_cast<std::uint32_t>(symbols[k]) << shift ^ first_bits) ^ first[0];
    } else if (run == 2) {
        for (unsigned k = 1; k < n; ++k) {
            std::uint32_t change = static_cast<std::uint32_t>(symbols[k]) << shift ^ first_bits;
            to[2 * (k - 1)] = change ^ first[0];
            to[2 * (k - 1) + 1] = change ^ first[1];
        }
    } else {
        for (unsigned k = 1; k < n; ++k, to += run) {
            std::uint32_t change = static_cast<std::uint32_t>(symbols[k]) << shift ^ first_bits;
            for (unsigned j = 0; j < run; j += 4) {
                std::uint32_t four[4];
                std::memcpy(four, first + j, sizeof four);
                for (auto& entry : four) entry ^= change;
                std::memcpy(to + j, four, sizeof four);
            }
        }
    }
}

// The entries of the complete literal/length code, length by length in code
// order.  A code of L <= 12 bits fills an aligned run of 2^(12 - L) entries,
// and within a run the index bits behind the code are the same whatever the
// symbol: what follows from them is worked out once per length and kind, and
// each run is then filled in one pass.  Nothing follows for an alternating
// literal, whose run is one value.  Within a length the literals come first
// (they are the lower values); choose_form has counted them.
void make_entries_in_code_order(DecoderCore& d, Form form) {
    const std::uint16_t* symbol = d.litlen_order.symbols;
    std::uint32_t* entry = d.litlen_entries;
    for (unsigned length = 1; length <= LITLEN_TABLE_BITS; ++length) {
        const unsigned run = 1u << (LITLEN_TABLE_BITS - length);
        const std::uint16_t* end = symbol + d.litlen_order.count[length];
        const std::uint16_t* matches = symbol + d.literal_count[length];
        if (const unsigned n = static_cast<unsigned>(matches - symbol); n != 0) {
            if (form == Form::alternating) {
                for (unsigned k = 0; k < n; ++k) fill_run(entry + k * run, alternating_literal(symbol[k], length), run);
            } else {
                make_runs_literal_parts(d, length, static_cast<std::uint32_t>(symbol[0]) << 16, entry);
                put_runs(entry, run, symbol, n, 16);
            }
            entry += n * run;
        }
        if (const unsigned n = static_cast<unsigned>(end - matches); n != 0) {
            make_match_parts(d, length, static_cast<std::uint32_t>(matches[0]) << SYMBOL_SHIFT, entry);
            put_runs(entry, run, matches, n, SYMBOL_SHIFT);
            entry += n * run;
        }
        symbol = end;
    }
    // The rest are the roots of the trees of longer codes.
    for (unsigned i = static_cast<unsigned>(entry - d.litlen_entries); i < TABLE_SIZE; ++i)
        d.litlen_entries[i] = static_cast<std::uint32_t>(d.litlen_table[i]) << 8 | TREE;
}

}  // namespace

}  // namespace zuk::format::fast

namespace zuk::format {

void DecoderCore::make_fast_tables() {
    using namespace fast;
    block_form = choose_form(*this);
    make_distance_entries(*this);
    if (litlen_order.complete) {
        make_entries_in_code_order(*this, block_form);
    } else {
        for (unsigned i = 0; i < TABLE_SIZE; ++i) litlen_entries[i] = single_entry(*this, i, block_form);
    }
}

}  // namespace zuk::format
