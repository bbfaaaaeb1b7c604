// The sliding-window decoder of compressed entries.
#pragma once

#include <cstdint>

extern unsigned out_pos;
extern std::int32_t produced;
extern std::uint16_t block_symbols_left;

// False when the stream needed bits past the entry's data: it is damaged,
// and decoding stopped before the symbol that needed them.
bool decode_entry();
void start_decoder();
unsigned decode_litlen();
unsigned decode_distance();
// Copies a match of `length` bytes from `distance` + 1 bytes back, byte by
// byte, flushing the window whenever it fills.
void copy_match(unsigned length, unsigned distance);
