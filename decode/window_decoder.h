// The module's sliding-window decoder: the core's (format/decoder_core.h)
// on the current entry, with its results mapped to the module's endings.
#pragma once

#include <cstdint>

extern unsigned& out_pos;
extern std::int64_t& produced;
extern std::uint16_t& block_symbols_left;

// Decodes the current entry's data to the output sink.  False when the
// stream needed bits past the entry's data: it is damaged, and decoding
// stopped before the symbol that needed them.  Bad data ends the run with
// "Bad file data" (after five seconds for a garbled entry), a failed write
// with "Can't write file!  Disk full?", a break with the break ending.
bool decode_entry();
void start_decoder();
unsigned decode_litlen();
unsigned decode_distance();
// Copies a match of `length` bytes from `distance` + 1 bytes back, byte by
// byte, flushing the window whenever it fills.
void copy_match(unsigned length, unsigned distance);
