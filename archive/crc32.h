// CRC-32 of ITU-T V.42 / ISO 3309 / IEEE 802.3: reflected polynomial
// 0xEDB88320, register preset to 0xFFFFFFFF, stored complemented.  Every
// header and every entry's decoded bytes are checked with it.
#pragma once

#include <cstdint>

extern std::uint32_t crc_table[256];

// The one running value.  Each user presets it to 0xFFFFFFFF, feeds its bytes
// with `crc_block` and compares `crc_register ^ 0xFFFFFFFF` with the stored
// value.
extern std::uint32_t crc_register;

constexpr std::uint32_t CRC_PRESET = 0xFFFFFFFF;

void make_crc_table();

// Feeds `count` bytes of `data`, in order, into `crc_register`.
void crc_block(const unsigned char* data, std::uint16_t count);
