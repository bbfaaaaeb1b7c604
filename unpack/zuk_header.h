// One header of a ZUK archive as this tool keeps it: the format core's
// fields, with the texts copied out and read as every reader of the format
// reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zuk/format/header.h"
#include "zuk/format/held_header.h"
#include "zuk/format/layout.h"

namespace unpack {

// The format's facts (layout, flags, types, hosts) by their own names.
using namespace zuk::format;

// The core's header with its texts held (format/held_header.h): the texts
// are whole, with bit 7 cleared for hosts other than MS-DOS as every reader
// of the format does; separators are kept as stored.
using ZukHeader = HeldHeader;

// `basic` is the B bytes of the basic header, `stored_crc` the four bytes
// behind it.
HeaderFault read_basic_header(const unsigned char* basic, std::size_t size, std::uint32_t stored_crc,
                              ZukHeader& out);

}  // namespace unpack
