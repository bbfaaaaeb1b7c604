// CRC-32 as a plain function of bytes, for the tool's own reading: headers,
// candidates of the scan, and every decoded block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unpack {

constexpr std::uint32_t CRC_START = 0xFFFFFFFF;

// Builds the tables and picks the fastest form; called once at start-up.
void init_checksum();

// Feeds `count` bytes into the running value `r` (start with CRC_START; the
// stored form is the final value XOR CRC_START).
std::uint32_t crc_update(std::uint32_t r, const unsigned char* data, std::size_t count);

inline std::uint32_t crc_of(const unsigned char* data, std::size_t count) {
    return crc_update(CRC_START, data, count) ^ CRC_START;
}

}  // namespace unpack
