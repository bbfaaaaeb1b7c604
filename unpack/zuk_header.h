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

// The core's fields, with the texts held here: the core's views point into
// the bytes parsed, which do not outlive the reading, so `name` and
// `comment` below stand in for them (the core's are left empty).  The texts
// are whole, with bit 7 cleared for hosts other than MS-DOS as every reader
// of the format does; separators are kept as stored.
struct ZukHeader : Header {
    std::string name;
    std::string comment;
    // The sizes and the CRC-32 are a large entry's, from its large-size
    // extension (format/large_size.h), not the basic header's base values.
    bool large = false;

    bool garbled() const { return flags & FLAG_GARBLED; }
    bool is_directory() const { return file_type == TYPE_DIRECTORY; }
};

// `basic` is the B bytes of the basic header, `stored_crc` the four bytes
// behind it.
HeaderFault read_basic_header(const unsigned char* basic, std::size_t size, std::uint32_t stored_crc,
                              ZukHeader& out);

}  // namespace unpack
