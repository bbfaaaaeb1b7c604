// Writes archives in the ZUK format, byte for byte as the module reads them:
// the headers (the format core's HeldHeader, encoded by format/header.h),
// the garbling of entry data, the MZ stub ahead of an archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zuk/format/held_header.h"
#include "writer/encoder.h"

namespace zuk {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t preset = 0xFFFFFFFF);
inline std::uint32_t crc32(const Bytes& b) { return crc32(b.data(), b.size()); }

// The offset of the file name within a stored path: just after the last
// separator of either kind, 0 when there is none.
std::uint16_t default_file_spec_position(const std::string& name);

// A header as this writer makes one: the standard fixed part (30 bytes),
// versions 11 and 1, the archive attribute, the name stored as given with
// its file-name offset.  The rest is 0 until set.
format::HeldHeader new_header(std::string name = {});

// A whole entry's data garbled (zuk/format/garble.h has the rule and the
// form for a piece of it).
void garble(Bytes& data, const std::string& password, std::uint8_t modifier);

// An MZ stub whose words at offsets 2 and 4 say the load image ends at
// `image_end`; the stub is `image_end` bytes long (filled with `fill`).
Bytes mz_stub(std::uint32_t image_end, std::uint8_t fill = 0);


}  // namespace zuk
