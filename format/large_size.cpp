/*
 * Writes and reads the 29 data bytes of the large-size extension, and tells whether a basic header
 * agrees with them. Encoder and parser share the same hand-written offsets, so a field moved in
 * one must move in the other. No CRC is computed here, and parsing does not look at the basic
 * header: that check is a separate call for the caller to make.
 */
#include "format/large_size.h"

#include <cstring>

#include "format/layout.h"

namespace {

void put_le(unsigned char* p, std::uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t get_le(const unsigned char* p, unsigned bytes) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

std::size_t encode_large_size(const LargeSize& sizes, unsigned char* out) {
    if (sizes.original_size > LARGE_SIZE_MAX || sizes.compressed_size > LARGE_SIZE_MAX) return 0;
    std::memcpy(out, LARGE_SIZE_SIGNATURE, sizeof LARGE_SIZE_SIGNATURE);
    out[8] = LARGE_SIZE_VERSION;
    put_le(out + 9, sizes.original_size, 8);
    put_le(out + 17, sizes.compressed_size, 8);
    put_le(out + 25, sizes.file_crc, 4);
    return LARGE_SIZE_DATA_SIZE;
}

bool parse_large_size(const unsigned char* data, std::size_t size, std::uint32_t trailer, std::uint32_t data_crc,
                      LargeSize* out) {
    // The exact size is settled first, because the reads below reach up to data[28] without
    // another bound.
    if (size != LARGE_SIZE_DATA_SIZE || trailer != data_crc) return false;
    if (std::memcmp(data, LARGE_SIZE_SIGNATURE, sizeof LARGE_SIZE_SIGNATURE) != 0) return false;
    if (data[8] != LARGE_SIZE_VERSION) return false;
    LargeSize s;
    s.original_size = get_le(data + 9, 8);
    s.compressed_size = get_le(data + 17, 8);
    s.file_crc = static_cast<std::uint32_t>(get_le(data + 25, 4));
    // Eight bytes can hold values from 2^63 up, so a matching CRC does not settle the range.
    if (s.original_size > LARGE_SIZE_MAX || s.compressed_size > LARGE_SIZE_MAX) return false;
    *out = s;
    return true;
}

bool large_size_fits_entry(const LargeEntryFacts& entry) {
    if (entry.file_type == zuk::format::TYPE_DIRECTORY || entry.file_type == zuk::format::TYPE_MAIN_HEADER)
        return false;
    return entry.original_size == LARGE_BASE_ORIGINAL_SIZE && entry.compressed_size == LARGE_BASE_COMPRESSED_SIZE &&
           entry.file_crc == LARGE_BASE_FILE_CRC;
}
