// The ZUK archive format: the constants every part of the module agrees on.
//
// An archive is a main header, zero or more file entries (a file header
// followed directly by the entry's data) and an end marker.  Every header has
// the same frame:
//
//   offset  size  content
//   0       2     header id 0x60 0xEA (0xEA60 little-endian)
//   2       2     basic header size B (0 = end marker, at most 2600)
//   4       B     basic header: fixed part (its length is its own first byte),
//                 then the stored name and the comment, each NUL-terminated
//   4+B     4     CRC-32 of the B bytes of the basic header
//   8+B     ...   extended headers: [size E > 0, E bytes, 4-byte trailer]...,
//                 ended by a size of 0
//
// All multi-byte fields are little-endian.
#pragma once

#include <cstdint>

constexpr std::uint16_t HEADER_ID = 0xEA60;
constexpr unsigned MAX_HEADER_SIZE = 2600;

// The archive's first header must begin below this absolute file position.
constexpr std::int64_t SCAN_LIMIT = 30000;

// Flag bits (byte 4 of the basic header).
constexpr unsigned FLAG_GARBLED = 0x01;
constexpr unsigned FLAG_SLASH_PATHS = 0x10;
constexpr unsigned FLAG_SECURED = 0x40;

// Method (byte 5): 0 stored, anything else compressed by the window coder.
constexpr unsigned METHOD_STORED = 0;

// File types (byte 6).
constexpr unsigned TYPE_BINARY = 0;
constexpr unsigned TYPE_TEXT = 1;
constexpr unsigned TYPE_MAIN_HEADER = 2;
constexpr unsigned TYPE_DIRECTORY = 3;

// Host operating systems (byte 3).  Only MS-DOS entries carry attributes the
// module applies; every other host has its names, comments and text files cut
// to 7 bits.
constexpr unsigned HOST_MSDOS = 0;
constexpr unsigned HOST_PRIMOS = 1;
constexpr unsigned HOST_UNIX = 2;
constexpr unsigned HOST_AMIGA = 3;
constexpr unsigned HOST_MACOS = 4;
constexpr unsigned HOST_NAME_COUNT = 5;

// The names the verbose listing prints; nullptr for codes without a name.
const char* host_os_name(unsigned host_os);

// Offsets of the fixed fields within the basic header.
constexpr unsigned FIXED_FIELDS_SIZE = 28;  // offsets 0..27 are read
constexpr unsigned STANDARD_FIRST_HEADER_SIZE = 30;
