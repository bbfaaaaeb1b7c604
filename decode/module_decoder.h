// The one decoder of the module's run: the decoder core
// (format/decoder_core.h) that the bit input, the code tables, the window
// decoder and the data path of this room work on.
//
// Below it, the module's names for parts of the core's state.  The module's
// code reaches that state through `module_decoder` alone; only the tests
// read these names (and set fast_loops_use_bmi2, to run both builds of the
// fast loops).
#pragma once

#include <cstdint>

#include "format/decoder_core.h"

extern zuk::format::DecoderCore module_decoder;

// The bit input.
extern std::uint16_t& bit_buffer;  // the next 16 bits; bit 15 comes first
extern std::uint8_t& held_byte;    // bits taken but not yet in bit_buffer, at the top
extern unsigned& held_bits;        // 0..8

// The code tables.
extern std::uint8_t (&litlen_lengths)[zuk::format::LITLEN_SYMBOLS];
extern std::uint16_t (&litlen_table)[1u << zuk::format::LITLEN_TABLE_BITS];
extern std::uint8_t (&small_lengths)[zuk::format::PRECODE_SYMBOLS];
extern std::uint16_t (&small_table)[1u << zuk::format::SMALL_TABLE_BITS];
extern std::uint16_t (&node_left)[zuk::format::TREE_NODES];
extern std::uint16_t (&node_right)[zuk::format::TREE_NODES];
extern zuk::format::CodeOrder& litlen_order;
extern zuk::format::CodeOrder& small_order;

// The window decoder.
extern unsigned& out_pos;
extern std::int64_t& produced;
extern std::uint16_t& block_symbols_left;

// Whether the fast path runs the loops built for processors with BMI2: set
// when the core is made, from what the processor has.
extern bool& fast_loops_use_bmi2;
