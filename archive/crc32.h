// CRC-32 of ITU-T V.42 / ISO 3309 / IEEE 802.3: reflected polynomial
// 0xEDB88320, register preset to 0xFFFFFFFF, stored complemented.  Every
// header and every entry's decoded bytes are checked with it.
#pragma once

#include <cstddef>
#include <cstdint>

extern std::uint32_t crc_table[256];

// The one running value.  Each user presets it to 0xFFFFFFFF, feeds its bytes
// with `crc_block` and compares `crc_register ^ 0xFFFFFFFF` with the stored
// value.
extern std::uint32_t crc_register;

constexpr std::uint32_t CRC_PRESET = 0xFFFFFFFF;

// Builds the table and picks the fastest way of feeding blocks that this
// processor has.  Called once at start-up, before any other CRC operation.
void make_crc_table();

// Feeds `count` bytes of `data`, in order, into `crc_register`.
void crc_block(const unsigned char* data, std::uint16_t count);

// The two ways of feeding bytes behind `crc_block`, each taking and giving
// the running value.  The table form works everywhere and is the definition;
// the folding form needs carry-less multiplication and gives the same result.
std::uint32_t crc_update_table(std::uint32_t r, const unsigned char* data, std::size_t count);
std::uint32_t crc_update_folding(std::uint32_t r, const unsigned char* data, std::size_t count);
bool crc_folding_supported();
