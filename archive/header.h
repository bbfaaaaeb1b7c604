// The decoded fields of the header read last, main or file header.  Every
// successful `read_header` replaces all of them; the end marker replaces none.
#pragma once

#include <cstdint>

constexpr unsigned NAME_SIZE = 512;      // 511 characters and a NUL
constexpr unsigned COMMENT_SIZE = 2048;  // 2047 characters and a NUL

struct HeaderRecord {
    std::uint8_t first_header_size;
    std::uint8_t archiver_version;
    std::uint8_t min_version;
    std::uint8_t host_os;
    std::uint8_t flags;
    std::uint16_t method;
    std::uint16_t file_type;
    std::uint8_t garble_modifier;
    std::uint32_t timestamp;          // DosTimestamp
    // The base fields as signed 32-bit numbers, held in 64 bits so that a
    // large entry's true sizes (archive/large_extension.h) fit in them too.
    std::int64_t compressed_size;     // counted down by the data path
    std::int64_t original_size;
    std::uint32_t file_crc;
    std::uint16_t file_spec_position;
    std::uint16_t file_mode;
    char name[NAME_SIZE];
    std::uint16_t name_cut;           // 1 when the stored name was longer than `name` holds
    const char* name_part;            // inside `name`, from file_spec_position
    char comment[COMMENT_SIZE];
    std::uint16_t garbled;
};

extern HeaderRecord CurrentHeader;

// Set only by the main header.
extern std::uint16_t archive_secured;
extern std::uint32_t envelope_position;
