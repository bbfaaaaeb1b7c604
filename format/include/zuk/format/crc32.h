// CRC-32 of ITU-T V.42 / ISO 3309 / IEEE 802.3: reflected polynomial
// 0xEDB88320, register preset to 0xFFFFFFFF, stored complemented.  Every
// header and every entry's decoded bytes are checked with it.
//
// The table form is the definition: feeding byte b is
//     r = (r >> 8) ^ crc_table[(r ^ b) & 0xFF].
// The folding form (carry-less multiplication, where the processor has it)
// gives the same value several times faster.  Every function here is pure
// and thread-safe; nothing needs setting up first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zuk::format {

constexpr std::uint32_t CRC_POLYNOMIAL = 0xEDB88320;  // reflected
constexpr std::uint32_t CRC_PRESET = 0xFFFFFFFF;

// Entry i: the effect of byte i on a register of zeros, eight steps of the
// bitwise division.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ CRC_POLYNOMIAL : r >> 1;
        t[i] = r;
    }
    return t;
}
inline constexpr std::array<std::uint32_t, 256> crc_table = make_crc_table();

// Each feeds `count` bytes into the running value `r` and gives the new one.
std::uint32_t crc_update_table(std::uint32_t r, const unsigned char* data, std::size_t count);
std::uint32_t crc_update_folding(std::uint32_t r, const unsigned char* data, std::size_t count);
bool crc_folding_supported();

// The fastest form this processor has.
std::uint32_t crc_update(std::uint32_t r, const unsigned char* data, std::size_t count);

// The stored value of `count` bytes: preset, fed, complemented.
inline std::uint32_t crc32(const unsigned char* data, std::size_t count) {
    return crc_update(CRC_PRESET, data, count) ^ CRC_PRESET;
}

}  // namespace zuk::format
