// One header of a ZUK archive as this tool keeps it: the format core's
// fields, with the texts copied out and read as every reader of the format
// reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/header.h"
#include "format/layout.h"

namespace unpack {

// The format's facts (layout, flags, types, hosts) by their own names.
using namespace zuk::format;

struct ZukHeader {
    std::uint8_t first_header_size = 0;
    std::uint8_t archiver_version = 0;
    std::uint8_t min_version = 0;
    std::uint8_t host_os = 0;
    std::uint8_t flags = 0;
    std::uint8_t method = 0;
    std::uint8_t file_type = 0;
    std::uint8_t garble_modifier = 0;
    std::uint32_t timestamp = 0;  // MS-DOS date and time, local
    std::uint32_t compressed_size = 0;
    std::uint32_t original_size = 0;
    std::uint32_t file_crc = 0;   // envelope position in the main header
    std::uint16_t file_spec_position = 0;
    std::uint16_t file_mode = 0;
    // The stored texts, whole, with bit 7 cleared for hosts other than
    // MS-DOS as every reader of the format does.  Separators are kept as
    // stored.
    std::string name;
    std::string comment;

    bool garbled() const { return flags & FLAG_GARBLED; }
    bool is_directory() const { return file_type == TYPE_DIRECTORY; }
};

// `basic` is the B bytes of the basic header, `stored_crc` the four bytes
// behind it.
HeaderFault read_basic_header(const unsigned char* basic, std::size_t size, std::uint32_t stored_crc,
                              ZukHeader& out);

}  // namespace unpack
