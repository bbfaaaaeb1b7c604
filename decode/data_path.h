// The entry data path: stored copy or window decoder, ungarbling, the output
// sink with its CRC, and the test command.
#pragma once

#include <cstdint>

#include "format/layout.h"

using zuk::format::WINDOW_SIZE;

// Room behind the window's WINDOW_SIZE bytes, where the decoder's fast path
// may finish the match that fills the window before it flushes it.
constexpr unsigned WINDOW_OVERRUN = 512;

// Rounds of the window that the tape below holds before it starts over.
constexpr unsigned WINDOW_ROUNDS = 4;

// The decoder's window and output buffer, and the stored copy's read buffer.
//
// To the decoder the window is a ring of the last WINDOW_SIZE bytes.  It
// lives on a tape of rounds: `window` points at the round being written,
// and the round before it lies right before it, so that a match finds its
// source the same distance back whether it starts in this round or the
// previous one, or runs from one into the other; and bytes written ahead of
// the output land on a round that no match reaches any more.  While the
// decoder writes at position p, position q of the ring is window[q] for
// q < p and window[q - WINDOW_SIZE] from p on.  Between entries `window`
// holds the whole ring.
extern unsigned char window_tape[(WINDOW_ROUNDS + 1) * WINDOW_SIZE + WINDOW_OVERRUN];
extern unsigned char* window;

// The tape zeroed, as at the start of the program.
void clear_window();

extern const char* password_cursor;
extern std::int32_t progress_total;

void process_entry_data();
void copy_stored_data();
void write_output_block(const unsigned char* data, std::uint16_t length);
unsigned char ungarble_byte(unsigned char byte);
bool test_entry();
bool refuse_if_encrypted();
void report_skipped();
