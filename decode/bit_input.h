// The module's bit input: its names for the decoder core's (format/
// decoder_core.h), reading the current entry from `archive_file` and
// counting `CurrentHeader.compressed_size` down.
#pragma once

#include <cstdint>

#include "format/decoder_core.h"

// The one decoder of the module's run.
extern zuk::format::DecoderCore module_decoder;

extern std::uint16_t& bit_buffer;  // the next 16 bits; bit 15 comes first
extern std::uint8_t& held_byte;    // bits taken but not yet in bit_buffer, at the top
extern unsigned& held_bits;        // 0..8

void start_bit_input();
void fill_bits(unsigned n);     // n = 0..17
unsigned get_bits(unsigned n);  // n = 0..16
unsigned char next_data_byte();

// The decoder's input is the module's stream and the entry's count: taken in
// before a step of the core, handed back after it (stream position, count,
// password position).
void take_module_input();
void give_back_module_input();
