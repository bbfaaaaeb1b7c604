// The large-size extension of the header read last (format/large_size.h has
// its layout).  The header reader offers each extended header it reads
// here; the first valid one counts, and once the header's own fields agree
// with it (the base values of a large entry), the entry's true sizes and
// CRC-32 take the place of the base fields in `CurrentHeader`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/large_size.h"

extern LargeSize current_large_size;
extern bool current_large_size_valid;

// Before the first extended header of a header: nothing is kept.
void forget_large_size();

// One extended header's data, its trailer and the CRC-32 of the data: kept
// when it is the first valid large-size extension of the header.
void offer_large_size(const unsigned char* data, std::size_t size, std::uint32_t trailer, std::uint32_t data_crc);

// After the last extended header of a file header: when the header's base
// fields agree with the extension, its sizes and CRC-32 become the entry's.
void settle_large_size();
