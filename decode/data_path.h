// The entry data path: stored copy or window decoder, ungarbling, the output
// sink with its CRC, and the test command.
#pragma once

#include <cstdint>

constexpr unsigned WINDOW_SIZE = 26624;

// Room behind the window's WINDOW_SIZE bytes, where the decoder's fast path
// may finish the match that fills the window before it flushes it.
constexpr unsigned WINDOW_OVERRUN = 512;

// The decoder's window and output buffer, and the stored copy's read buffer.
extern unsigned char window[WINDOW_SIZE + WINDOW_OVERRUN];

extern const char* password_cursor;
extern std::int32_t progress_total;

void process_entry_data();
void copy_stored_data();
void write_output_block(const unsigned char* data, std::uint16_t length);
unsigned char ungarble_byte(unsigned char byte);
bool test_entry();
bool refuse_if_encrypted();
void report_skipped();
