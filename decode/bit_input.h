// The module's bit input: the decoder core's (format/internal/decoder_core.h),
// reading the current entry from `archive_file` and counting
// `CurrentHeader.compressed_size` down.
#pragma once

#include "zuk/format/decoder.h"

// Steps of the core's bit input on the module's input.  The module decodes
// whole entries (decode_entry); the tests take these steps one at a time.
void start_bit_input();
void fill_bits(unsigned n);     // n = 0..17
unsigned get_bits(unsigned n);  // n = 0..16

// The decoder's input is the module's stream and the entry's count: taken in
// before a step of the core, handed back after it (stream position, count,
// password position).
void take_module_input();
void give_back_module_input();

// The stream's buffer refilled once it is used up, and `in` pointed at it;
// false at its end (or on a read error), where the format reads bytes of
// 255.
bool next_stream_piece(zuk::format::DecoderInput& in);
