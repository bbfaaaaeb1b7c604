// The ZUK archive format: every fixed fact of its layout, in one place.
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
//   8+B     ...   extended headers: [size E > 0, E bytes, 4-byte CRC]...,
//                 ended by a size of 0
//
// The fixed part of the basic header (offsets within it):
//
//   0  first header size     8  time stamp (DOS, zuk/format/dos_time.h)
//   1  archiver version     12  compressed size
//   2  minimum version      16  original size
//   3  host system          20  file CRC-32 (main header: envelope position)
//   4  flags                24  name-part position within the stored name
//   5  method               26  file mode (DOS attributes)
//   6  file type            28  host data, up to the first header size
//   7  garble modifier
//
// All multi-byte fields are little-endian.  The compressed data of an entry
// whose method is not 0 is described with the decoder (zuk/format/decoder.h).
#pragma once

#include <cstdint>

namespace zuk::format {

// --- Header frame -------------------------------------------------------------

constexpr std::uint16_t HEADER_ID = 0xEA60;
constexpr std::uint8_t HEADER_ID_FIRST_BYTE = 0x60;
constexpr std::uint8_t HEADER_ID_SECOND_BYTE = 0xEA;
constexpr unsigned MAX_HEADER_SIZE = 2600;  // of the basic header

// A self-extractor's first header begins below this file position.
constexpr std::int64_t SCAN_LIMIT = 30000;

// --- Fixed part of the basic header ---------------------------------------------

constexpr unsigned FIXED_FIELDS_SIZE = 28;  // offsets 0..27 hold the fields
constexpr unsigned STANDARD_FIRST_HEADER_SIZE = 30;

constexpr unsigned OFFSET_FIRST_HEADER_SIZE = 0;
constexpr unsigned OFFSET_ARCHIVER_VERSION = 1;
constexpr unsigned OFFSET_MIN_VERSION = 2;
constexpr unsigned OFFSET_HOST_OS = 3;
constexpr unsigned OFFSET_FLAGS = 4;
constexpr unsigned OFFSET_METHOD = 5;
constexpr unsigned OFFSET_FILE_TYPE = 6;
constexpr unsigned OFFSET_GARBLE_MODIFIER = 7;
constexpr unsigned OFFSET_TIMESTAMP = 8;
constexpr unsigned OFFSET_COMPRESSED_SIZE = 12;
constexpr unsigned OFFSET_ORIGINAL_SIZE = 16;
constexpr unsigned OFFSET_FILE_CRC = 20;
constexpr unsigned OFFSET_FILE_SPEC_POSITION = 24;
constexpr unsigned OFFSET_FILE_MODE = 26;

// Flag bits.
constexpr unsigned FLAG_GARBLED = 0x01;      // the data is garbled with a password
constexpr unsigned FLAG_SLASH_PATHS = 0x10;  // the stored name separates with "/"
constexpr unsigned FLAG_SECURED = 0x40;      // main header: the archive carries an envelope

// Methods: 0 stored, anything else compressed by the window coder (1 is
// the one written).
constexpr unsigned METHOD_STORED = 0;
constexpr unsigned METHOD_COMPRESSED = 1;

// File types.
constexpr unsigned TYPE_BINARY = 0;
constexpr unsigned TYPE_TEXT = 1;
constexpr unsigned TYPE_MAIN_HEADER = 2;
constexpr unsigned TYPE_DIRECTORY = 3;

// Host systems.  Only MS-DOS entries carry attributes in their file mode;
// every other host has its names, comments and text files cut to 7 bits.
constexpr unsigned HOST_MSDOS = 0;
constexpr unsigned HOST_PRIMOS = 1;
constexpr unsigned HOST_UNIX = 2;
constexpr unsigned HOST_AMIGA = 3;
constexpr unsigned HOST_MACOS = 4;
constexpr unsigned HOST_NAME_COUNT = 5;

// The host's name as listings show it; nullptr for codes without one.
constexpr const char* host_os_name(unsigned host_os) {
    constexpr const char* names[HOST_NAME_COUNT] = {"MS-DOS", "PRIMOS", "UNIX", "AMIGA", "MAC-OS"};
    return host_os < HOST_NAME_COUNT ? names[host_os] : nullptr;
}

// DOS attribute bits of the file mode.
constexpr unsigned ATTR_READ_ONLY = 0x01;
constexpr unsigned ATTR_HIDDEN = 0x02;
constexpr unsigned ATTR_SYSTEM = 0x04;
constexpr unsigned ATTR_DIRECTORY = 0x10;
constexpr unsigned ATTR_ARCHIVE = 0x20;

// Longest stored name and comment a reader keeps, without the NUL.
constexpr unsigned MAX_NAME_LENGTH = 511;
constexpr unsigned MAX_COMMENT_LENGTH = 2047;

// --- Compressed data --------------------------------------------------------------

// The window: matches reach at most WINDOW_SIZE - 1 bytes back.
constexpr unsigned WINDOW_SIZE = 26624;

constexpr unsigned LITLEN_SYMBOLS = 510;   // literals 0..255, then match lengths 3..256
constexpr unsigned DISTANCE_SYMBOLS = 17;  // distance classes 0..16
constexpr unsigned PRECODE_SYMBOLS = 19;   // one zero length, two zero runs, lengths 1..16
constexpr unsigned MAX_CODE_LENGTH = 16;
constexpr unsigned MIN_MATCH_LENGTH = 3;
constexpr unsigned MAX_MATCH_LENGTH = 256;
constexpr unsigned FIRST_MATCH_SYMBOL = 256;
constexpr unsigned MAX_BLOCK_SYMBOLS = 65536;  // a count field of 0

static_assert(FIRST_MATCH_SYMBOL + MAX_MATCH_LENGTH - MIN_MATCH_LENGTH == LITLEN_SYMBOLS - 1,
              "the last literal/length symbol is the longest match");

}  // namespace zuk::format
