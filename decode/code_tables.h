// Canonical Huffman codes of a block: reading their lengths, building lookup
// tables, decoding one symbol.
#pragma once

#include <cstdint>

constexpr unsigned LITLEN_SYMBOLS = 510;
constexpr unsigned PRECODE_SYMBOLS = 19;
constexpr unsigned DISTANCE_SYMBOLS = 17;
constexpr unsigned MAX_CODE_LENGTH = 16;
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

void read_small_lengths(unsigned nn, unsigned nbit, int special_index);
void read_litlen_lengths();
void build_code_table(unsigned symbol_count, const std::uint8_t* lengths, unsigned table_bits,
                      std::uint16_t* table, unsigned table_size);
unsigned lookup_symbol(const std::uint16_t* table, unsigned table_bits, unsigned symbol_count,
                       const std::uint8_t* lengths);
