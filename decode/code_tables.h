// The module's names for the code tables of the decoder core
// (format/decoder_core.h): reading a block's code lengths, building lookup
// tables, decoding one symbol.  Bad data ends the run with "Bad file data".
#pragma once

#include <cstdint>

#include "format/decoder_core.h"

using zuk::format::CodeOrder;
using zuk::format::DISTANCE_SYMBOLS;
using zuk::format::LITLEN_SYMBOLS;
using zuk::format::LITLEN_TABLE_BITS;
using zuk::format::MAX_CODE_LENGTH;
using zuk::format::NO_SPECIAL_INDEX;
using zuk::format::PRECODE_SYMBOLS;
using zuk::format::SMALL_TABLE_BITS;
using zuk::format::TREE_NODES;

extern std::uint8_t (&litlen_lengths)[LITLEN_SYMBOLS];
extern std::uint16_t (&litlen_table)[1u << LITLEN_TABLE_BITS];
extern std::uint8_t (&small_lengths)[PRECODE_SYMBOLS];
extern std::uint16_t (&small_table)[1u << SMALL_TABLE_BITS];
extern std::uint16_t (&node_left)[TREE_NODES];
extern std::uint16_t (&node_right)[TREE_NODES];
extern CodeOrder& litlen_order;
extern CodeOrder& small_order;

void read_small_lengths(unsigned nn, unsigned nbit, int special_index);
void read_litlen_lengths();
void build_code_table(unsigned symbol_count, const std::uint8_t* lengths, unsigned table_bits,
                      std::uint16_t* table, unsigned table_size, CodeOrder& order);
unsigned lookup_symbol(const std::uint16_t* table, unsigned table_bits, unsigned symbol_count,
                       const std::uint8_t* lengths);

// Inconsistent code lengths: with a garbled entry usually a wrong password,
// so a wait of five seconds first makes guessing it slow; then the run ends.
[[noreturn]] void bad_file_data();
