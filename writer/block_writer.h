// One block of the compressed format: its symbols, the three Huffman codes
// that suit them, and the exact bit cost of writing them that way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zuk/format/layout.h"
#include "writer/encoder.h"

namespace zuk::detail {

constexpr unsigned LITLEN_COUNT = format::LITLEN_SYMBOLS;
constexpr unsigned DISTANCE_COUNT = format::DISTANCE_SYMBOLS;
constexpr unsigned PRECODE_COUNT = format::PRECODE_SYMBOLS;
constexpr unsigned MIN_MATCH = format::MIN_MATCH_LENGTH;
constexpr unsigned MAX_MATCH = format::MAX_MATCH_LENGTH;
constexpr unsigned MAX_BLOCK_SYMBOLS = format::MAX_BLOCK_SYMBOLS;

// A literal (litlen < 256) or a match (litlen = length + 253) with its coded
// distance: the match copies from distance + 1 bytes back.
struct Symbol {
    std::uint16_t litlen;
    std::uint16_t distance;
};

inline Symbol literal_symbol(std::uint8_t byte) { return {byte, 0}; }
inline Symbol match_symbol(unsigned length, unsigned distance) {
    return {static_cast<std::uint16_t>(length + 253), static_cast<std::uint16_t>(distance)};
}

// Distance class: 0 for distance 0, else the bit length p of the distance,
// which is then sent as p - 1 extra bits below its top bit.  (Taken from a
// number that is never 0, so that the bit scan needs no test for 0, which
// is a branch that literals and matches in turn mispredict.)
inline unsigned distance_class(unsigned distance) {
    return static_cast<unsigned>(std::bit_width(2 * std::uint32_t{distance} + 1)) - 1;
}

// Symbol frequencies of a run of symbols.
struct Frequencies {
    std::uint32_t litlen[LITLEN_COUNT] = {};
    std::uint32_t distance[DISTANCE_COUNT] = {};
    std::uint64_t extra_bits = 0;  // distance extra bits
    std::uint32_t symbols = 0;
    void add(const Symbol& s);
    void add(const Frequencies& f);
};

// How a block's codes are chosen.
struct CodeStyle {
    bool skewed = false;  // long codes on purpose, for decoder tests
};

// The bit cost of writing `f` as one block, header included.
std::uint64_t block_cost(const Frequencies& f, const CodeStyle& style);

// Writes one block (1 to 65536 symbols).
void write_block(BitWriter& out, const Symbol* symbols, std::size_t count, const CodeStyle& style);
// The same, with the symbols' frequencies already counted.
void write_block(BitWriter& out, const Symbol* symbols, std::size_t count, const Frequencies& f,
                 const CodeStyle& style);

}  // namespace zuk::detail
