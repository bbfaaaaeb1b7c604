// Header writing: the same fields in the same layout as format/header.cpp
// reads them.  Apart from the parser, because a header built here is held on
// the heap and the module, which writes no headers, leaves this file out.
#include "zuk/format/header_encode.h"

#include <cstddef>

#include "zuk/format/crc32.h"

namespace zuk::format {

namespace {

// Only the low 16 bits of `v` are written, low byte first, whatever the machine's byte order:
// 0xEA60 becomes 60 EA.
void put16(HeaderBytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// The low half goes first, so 0x12345678 becomes 78 56 34 12.
void put32(HeaderBytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

HeaderBytes encode_basic_header(const Header& h) {
    HeaderBytes basic;
    basic.reserve(FIXED_FIELDS_SIZE + h.host_data.size() + h.name.size() + h.comment.size() + 2);
    basic.push_back(h.first_header_size);
    basic.push_back(h.archiver_version);
    basic.push_back(h.min_version);
    basic.push_back(h.host_os);
    basic.push_back(h.flags);
    basic.push_back(h.method);
    basic.push_back(h.file_type);
    basic.push_back(h.garble_modifier);
    put32(basic, h.timestamp);
    // The cast keeps the size modulo 2^32: 0x100000005 is written as 5.
    put32(basic, static_cast<std::uint32_t>(h.compressed_size));
    put32(basic, static_cast<std::uint32_t>(h.original_size));
    put32(basic, h.file_crc);
    put16(basic, h.file_spec_position);
    put16(basic, h.file_mode);
    const std::size_t fixed = h.first_header_size;
    // `basic` holds 28 bytes here, so index 0 of the host data lands at offset 28. With a first
    // header size of 30 and one host byte, that byte and one 0 are added.
    for (std::size_t i = 0; basic.size() < fixed; ++i) basic.push_back(i < h.host_data.size() ? h.host_data[i] : 0);
    // This changes something only when `fixed` is below 28, since the loop above otherwise stops
    // exactly at `fixed`.
    basic.resize(fixed);
    basic.insert(basic.end(), h.name.begin(), h.name.end());
    basic.push_back(0);
    basic.insert(basic.end(), h.comment.begin(), h.comment.end());
    basic.push_back(0);
    return basic;
}

HeaderBytes encode_header(const Header& h, std::span<const HeaderBytes> extended) {
    // Built first, because its length precedes it in the frame and its CRC follows it.
    const HeaderBytes basic = encode_basic_header(h);
    HeaderBytes out;
    put16(out, HEADER_ID);
    put16(out, static_cast<std::uint32_t>(basic.size()));
    out.insert(out.end(), basic.begin(), basic.end());
    // The CRC covers the basic header alone, not the id or the size field.
    put32(out, crc32(basic.data(), basic.size()));
    for (const HeaderBytes& ext : extended) {
        put16(out, static_cast<std::uint32_t>(ext.size()));
        out.insert(out.end(), ext.begin(), ext.end());
        put32(out, crc32(ext.data(), ext.size()));
    }
    // Written even when `extended` is empty, as a reader would otherwise take the entry's data for
    // an extended header's size.
    put16(out, 0);
    return out;
}

}  // namespace zuk::format
