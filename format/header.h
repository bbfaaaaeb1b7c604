// Reading a header of the archive from its bytes (layout in format/layout.h).
//
// Two steps, for readers that hold bytes in memory or read a stream:
//
//   parse_header_frame   a whole header from its first byte: id, size, basic
//                        header, CRC, extended headers
//   parse_basic_header   the B bytes of a basic header alone, once its CRC
//                        has been checked
//
// Both give a value or the reason the bytes are no header; neither reads
// anything else, keeps state or prints.  Texts are given as stored (no
// change of case, separators or bit 7): what a name means on a host is the
// reader's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "format/layout.h"

namespace zuk::format {

// The decoded fields of a basic header.  The views point into the bytes
// that were parsed.
struct Header {
    std::uint8_t first_header_size = 0;
    std::uint8_t archiver_version = 0;
    std::uint8_t min_version = 0;
    std::uint8_t host_os = 0;
    std::uint8_t flags = 0;
    std::uint8_t method = 0;
    std::uint8_t file_type = 0;
    std::uint8_t garble_modifier = 0;
    std::uint32_t timestamp = 0;        // DOS stamp (format/dos_time.h)
    // The basic header's 32-bit sizes (2^31 and more: beyond what a reader
    // must take), held in 64 bits so that a reader may put a large entry's
    // true sizes here (format/large_size.h).
    std::uint64_t compressed_size = 0;
    std::uint64_t original_size = 0;
    std::uint32_t file_crc = 0;         // complemented CRC-32; main header: envelope position
    std::uint16_t file_spec_position = 0;
    std::uint16_t file_mode = 0;
    std::span<const std::uint8_t> host_data;  // from offset 28 up to the first header size
    std::string_view name;                     // without its NUL, any length
    std::string_view comment;
};

enum class HeaderFault {
    none,
    truncated,            // the bytes end inside the header
    bad_id,               // the first two bytes are not the header id
    too_large,            // a basic header size above MAX_HEADER_SIZE
    crc_mismatch,         // the basic header's CRC-32 is not the stored one
    fixed_part_short,     // fewer than 28 bytes of fields, or no room for the texts
    name_unterminated,    // the name's NUL is missing from the basic header
    comment_unterminated  // the comment's NUL is missing from the basic header
};

// A short English description of a fault, for messages of tools.
const char* header_fault_text(HeaderFault fault);

struct BasicHeaderResult {
    HeaderFault fault = HeaderFault::none;
    Header header;  // valid when fault is none
};

// The fields and texts of the B bytes of a basic header.
BasicHeaderResult parse_basic_header(std::span<const std::uint8_t> basic);

struct HeaderFrameResult {
    HeaderFault fault = HeaderFault::none;
    bool end_marker = false;  // the id with a size of 0: no header, no CRC
    Header header;            // valid when fault is none and end_marker is false
    std::size_t length = 0;   // bytes of the frame, extended headers included
    unsigned extended_headers = 0;
    bool large = false;  // the header's sizes and CRC-32 are its large-size extension's
};

// A header from its first byte.  The extended headers are passed over
// (their trailers unchecked), except for the first valid large-size
// extension (format/large_size.h): when the basic header agrees with it,
// its sizes and CRC-32 are the header's.  An entry's data, if any, follows
// at `length`.
HeaderFrameResult parse_header_frame(std::span<const std::uint8_t> bytes);

inline bool is_garbled(const Header& h) { return (h.flags & FLAG_GARBLED) != 0; }

}  // namespace zuk::format
