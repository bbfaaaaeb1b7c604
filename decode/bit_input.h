// The compressed data of an entry as a bit stream, most significant bit first,
// read lazily: a byte is taken only when more bits are needed than are held.
#pragma once

#include <cstdint>

extern std::uint16_t bit_buffer;  // the next 16 bits; bit 15 comes first
extern std::uint8_t held_byte;    // bits taken but not yet in bit_buffer, at the top
extern unsigned held_bits;        // 0..8

void start_bit_input();
void fill_bits(unsigned n);       // n = 0..17
unsigned get_bits(unsigned n);    // n = 0..16
unsigned char next_data_byte();
