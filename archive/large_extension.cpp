#include "archive/large_extension.h"

#include "archive/header.h"

LargeSize current_large_size;
bool current_large_size_valid = false;

void forget_large_size() { current_large_size_valid = false; }

void offer_large_size(const unsigned char* data, std::size_t size, std::uint32_t trailer, std::uint32_t data_crc) {
    if (current_large_size_valid) return;
    current_large_size_valid = parse_large_size(data, size, trailer, data_crc, &current_large_size);
}

void settle_large_size() {
    if (!current_large_size_valid) return;
    HeaderRecord& h = CurrentHeader;
    const LargeEntryFacts facts{h.file_type, static_cast<std::uint32_t>(h.original_size),
                                static_cast<std::uint32_t>(h.compressed_size), h.file_crc};
    if (!large_size_fits_entry(facts)) {
        current_large_size_valid = false;
        return;
    }
    h.original_size = static_cast<std::int64_t>(current_large_size.original_size);
    h.compressed_size = static_cast<std::int64_t>(current_large_size.compressed_size);
    h.file_crc = current_large_size.file_crc;
}
