// The entry data path: stored copy or window decoder, ungarbling, the output
// sink with its CRC, and the test command.
#pragma once

#include <cstdint>

#include "format/layout.h"

using zuk::format::WINDOW_SIZE;

// The decoder's window and output buffer (the module's decoder core's,
// format/decoder_core.h), and the stored copy's read buffer: `window` points
// at WINDOW_SIZE bytes of its tape.
extern unsigned char*& window;

extern const char* password_cursor;
extern std::int64_t progress_total;  // 64-bit: a large entry's size

void process_entry_data();
void copy_stored_data();
void write_output_block(const unsigned char* data, std::uint16_t length);
// The sink without its ending: false when the output file took fewer bytes.
bool put_output_block(const unsigned char* data, std::uint16_t length);
// The password's first byte ("" without one).
const char* password_start();
bool test_entry();
bool refuse_if_encrypted();
void report_skipped();
