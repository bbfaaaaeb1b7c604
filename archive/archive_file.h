// The program's own file as one buffered stream, and the byte readers through
// which all structured reading of the archive goes.
#pragma once

#include <cstdint>

#include "platform/input_stream.h"

constexpr unsigned ARCHIVE_BUFFER_SIZE = 65536;

extern InputStream archive_file;
extern unsigned char archive_buffer[ARCHIVE_BUFFER_SIZE];

// Each ends the run with "Can't read file!  Damaged file?" at end of file.
unsigned read_byte();
std::uint16_t read_word();
std::uint32_t read_dword();

// Reads up to `count` bytes and feeds exactly those to `crc_block`; returns
// the number read.
std::uint16_t read_block_crc(unsigned char* buffer, std::uint16_t count);
