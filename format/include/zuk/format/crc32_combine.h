// The CRC-32 of two pieces put together, from the CRC-32 of each: pieces
// checksummed on different threads give the CRC of the whole file.
#pragma once

#include <cstdint>

namespace zuk::format {

// The CRC-32 of A followed by B, where B is `size_b` bytes long.
std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t size_b);

}  // namespace zuk::format
