// Canonical Huffman codes of a block: reading their lengths, building lookup
// tables, decoding one symbol.
#pragma once

#include <cstdint>

#include "format/layout.h"

using zuk::format::DISTANCE_SYMBOLS;
using zuk::format::LITLEN_SYMBOLS;
using zuk::format::MAX_CODE_LENGTH;
using zuk::format::PRECODE_SYMBOLS;
constexpr unsigned LITLEN_TABLE_BITS = 12;
constexpr unsigned SMALL_TABLE_BITS = 8;
constexpr unsigned TREE_NODES = 2 * LITLEN_SYMBOLS - 1;
constexpr int NO_SPECIAL_INDEX = -1;

extern std::uint8_t litlen_lengths[LITLEN_SYMBOLS];
extern std::uint16_t litlen_table[1u << LITLEN_TABLE_BITS];
extern std::uint8_t small_lengths[PRECODE_SYMBOLS];
extern std::uint16_t small_table[1u << SMALL_TABLE_BITS];
extern std::uint16_t node_left[TREE_NODES];
extern std::uint16_t node_right[TREE_NODES];

// A code's symbols in canonical order (by length, then by value) and the
// number of codes of each length, made with its table: the fast path fills
// its own tables from them, length by length, instead of scanning the plain
// table.  Only a complete code has them; the empty code and the single
// value form leave `complete` false.
struct CodeOrder {
    bool complete;
    std::uint16_t count[MAX_CODE_LENGTH + 1];  // count[0] unused
    std::uint16_t symbols[LITLEN_SYMBOLS];      // those with a code
};
extern CodeOrder litlen_order;
extern CodeOrder small_order;  // the last small code read: after a block header, the distance code's

// The walk below a table entry that names tree node `node`, on the top 16
// bits of the stream: the bits below the table's own choose the branches,
// level by level.  A code is at most 16 bits long, so -1 when they run out
// before a symbol is reached (bad data).
inline int walk_code_tree(unsigned node, unsigned top16, unsigned table_bits, unsigned symbol_count) {
    unsigned s = node;
    unsigned mask = 1u << (15 - table_bits);
    do {
        if (mask == 0) return -1;
        s = (top16 & mask) != 0 ? node_right[s] : node_left[s];
        mask >>= 1;
    } while (s >= symbol_count);
    return static_cast<int>(s);
}

void read_small_lengths(unsigned nn, unsigned nbit, int special_index);
void read_litlen_lengths();
void build_code_table(unsigned symbol_count, const std::uint8_t* lengths, unsigned table_bits,
                      std::uint16_t* table, unsigned table_size, CodeOrder& order);
unsigned lookup_symbol(const std::uint16_t* table, unsigned table_bits, unsigned symbol_count,
                       const std::uint8_t* lengths);
