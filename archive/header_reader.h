// Finding the archive behind the load image and reading its headers.
#pragma once

#include <cstdint>

#include "archive/format.h"

extern unsigned char header_buffer[MAX_HEADER_SIZE];

// Positions `archive_file` at the end of the load image (MZ words at offsets 2
// and 4, or the end of an ELF image).
void skip_load_image();

// Moves forward to the first valid header whose id begins below SCAN_LIMIT.
void find_archive_header();

// 1 when a header was read and decoded, 0 at the end marker; every other
// outcome is fatal.
int read_header(int is_main);

// Seeks forward over the entry's `compressed_size` bytes.
void skip_entry_data();
