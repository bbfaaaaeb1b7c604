// Writing a header of the archive: the value format/header.h parses, turned
// back into its bytes in the same layout (format/layout.h).
//
//   encode_basic_header  the B bytes of a basic header
//   encode_header        a whole header: id, size, basic header, its CRC,
//                        the extended headers given, the closing 0
//
// Fields are written as given, texts as stored (no conversion): what a
// name is to be stored as is the writer's business.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zuk/format/header.h"

namespace zuk::format {

using HeaderBytes = std::vector<std::uint8_t>;

// The 28 bytes of fields, the host data up to first_header_size (padded
// with 0 or cut), the name and the comment, each ended by a NUL.  The sizes
// are written in their 32 bits: a large entry's header holds the base
// values, its true sizes go in the large-size extension (format/large_size.h).
// A first_header_size below 28 cuts the fields short.
HeaderBytes encode_basic_header(const Header& h);

// From the id through the 0 that ends the extended headers.  Each extended
// header is written as its size, its data and a 4-byte trailer, the CRC-32
// of the data.
HeaderBytes encode_header(const Header& h, std::span<const HeaderBytes> extended = {});

}  // namespace zuk::format
