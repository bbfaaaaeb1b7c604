// The module's code tables: the decoder core's (format/decoder_core.h),
// reading a block's code lengths, building lookup tables, decoding one
// symbol.  Bad data ends the run with "Bad file data".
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

// Steps of the core on the module's input.  The module decodes whole entries
// (decode_entry); the tests take these steps one at a time.
void read_small_lengths(unsigned nn, unsigned nbit, int special_index);
void read_litlen_lengths();
void build_code_table(unsigned symbol_count, const std::uint8_t* lengths, unsigned table_bits,
                      std::uint16_t* table, unsigned table_size, CodeOrder& order);
unsigned lookup_symbol(const std::uint16_t* table, unsigned table_bits, unsigned symbol_count,
                       const std::uint8_t* lengths);

// Inconsistent code lengths: with a garbled entry usually a wrong password,
// so a wait of five seconds first makes guessing it slow; then the run ends.
[[noreturn]] void bad_file_data();
