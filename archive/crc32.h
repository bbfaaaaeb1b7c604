// The module's CRC-32 register over the format's CRC (zuk/format/crc32.h):
// every header and every entry's decoded bytes go through the one running
// value, as the module's readers and its output sink share it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zuk/format/crc32.h"

extern std::uint32_t crc_table[256];

// The one running value.  Each user presets it to 0xFFFFFFFF, feeds its bytes
// with `crc_block` and compares `crc_register ^ 0xFFFFFFFF` with the stored
// value.
extern std::uint32_t crc_register;

using zuk::format::CRC_PRESET;

// Builds the table and picks the fastest way of feeding blocks that this
// processor has.  Called once at start-up, before any other CRC operation.
void make_crc_table();

// Feeds `count` bytes of `data`, in order, into `crc_register`.
void crc_block(const unsigned char* data, std::uint16_t count);
