// Hand-made compressed streams for decoder tests: block headers with chosen
// code lengths, and symbols coded with those codes, bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/archive_builder.h"

namespace test_support {

using Lengths = std::vector<std::uint8_t>;

// The canonical code of each symbol (the top L bits of the 16-bit code as an
// L-bit number); 0 for unused symbols.
std::vector<std::uint32_t> canonical_codes(const Lengths& lengths);

// Complete codes that reach every symbol: literal/length 2 x 8 bits and
// 508 x 9 bits; distance 15 x 4 bits and 2 x 5 bits; pre-code 13 x 4 bits
// and 6 x 5 bits.
Lengths flat_litlen_lengths();
Lengths flat_distance_lengths();
Lengths flat_precode_lengths();

class StreamBuilder {
public:
    // A whole block header: the count field, the pre-code, then the given
    // literal/length and distance lengths (all entries written, no runs).
    void block(std::uint16_t count_field, const Lengths& litlen = flat_litlen_lengths(),
               const Lengths& distance = flat_distance_lengths());

    // The pieces of a header, for headers made by hand.
    void raw(std::uint32_t value, unsigned bits) { bits_.put(value, bits); }
    // A small code's lengths: the count, then each length in the 3-bit or
    // unary form; after index `special` (if not negative) the zero-run
    // field `zero_run` (2 bits).  Does not change the codes in use.
    void small_lengths(unsigned nbit, const Lengths& lengths, int special = -1, unsigned zero_run = 0);
    static void put_small_length(zuk::BitWriter& w, unsigned length);
    // Makes `lengths` the pre-code / literal/length / distance code in use
    // (for symbols written afterwards).
    void use_precode(const Lengths& lengths) { precode_ = lengths; precode_codes_ = canonical_codes(lengths); }
    void use_litlen(const Lengths& lengths) { litlen_ = lengths; litlen_codes_ = canonical_codes(lengths); }
    void use_distance(const Lengths& lengths) { distance_ = lengths; distance_codes_ = canonical_codes(lengths); }
    // One pre-code symbol with the current pre-code.
    void precode_symbol(unsigned v);

    void literal(unsigned byte) { symbol(byte); }
    void symbol(unsigned s);                          // a literal/length symbol
    void match(unsigned length, unsigned distance);  // symbol, class and extra bits
    void distance_class(unsigned p);

    std::size_t bit_count() const { return bits_.bit_count(); }
    zuk::Bytes finish() { return bits_.finish(); }

private:
    zuk::BitWriter bits_;
    Lengths precode_, litlen_, distance_;
    std::vector<std::uint32_t> precode_codes_, litlen_codes_, distance_codes_;
};

// The bytes a stream of literals and matches stands for, by the plain rule:
// a match of distance d repeats, byte by byte, from d + 1 bytes back.
struct Piece {
    unsigned length;    // 0: a literal
    unsigned value;     // the literal, or the match distance
};
zuk::Bytes expand(const std::vector<Piece>& pieces);

}  // namespace test_support
