#include "unpack/zuk_header.h"

#include <cstring>

#include "unpack/checksum.h"

namespace unpack {

namespace {

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void strip_bit7(std::string& text) {
    for (char& c : text) c = static_cast<char>(c & 0x7F);
}

}  // namespace

HeaderFault parse_basic_header(const unsigned char* h, std::size_t size, std::uint32_t stored_crc, ZukHeader& out) {
    if (crc_of(h, size) != stored_crc) return HeaderFault::crc;
    if (size < FIXED_FIELDS_SIZE || h[0] < FIXED_FIELDS_SIZE || h[0] >= size) return HeaderFault::geometry;
    const std::size_t first = h[0];
    const auto* name_end = static_cast<const unsigned char*>(std::memchr(h + first, 0, size - first));
    if (!name_end) return HeaderFault::geometry;
    const std::size_t comment_start = static_cast<std::size_t>(name_end - h) + 1;
    if (comment_start >= size) return HeaderFault::geometry;
    const auto* comment_end =
        static_cast<const unsigned char*>(std::memchr(h + comment_start, 0, size - comment_start));
    if (!comment_end) return HeaderFault::geometry;

    out.first_header_size = h[0];
    out.archiver_version = h[1];
    out.min_version = h[2];
    out.host_os = h[3];
    out.flags = h[4];
    out.method = h[5];
    out.file_type = h[6];
    out.garble_modifier = h[7];
    out.timestamp = le32(h + 8);
    out.compressed_size = le32(h + 12);
    out.original_size = le32(h + 16);
    out.file_crc = le32(h + 20);
    out.file_spec_position = le16(h + 24);
    out.file_mode = le16(h + 26);
    out.name.assign(reinterpret_cast<const char*>(h + first), reinterpret_cast<const char*>(name_end));
    out.comment.assign(reinterpret_cast<const char*>(h + comment_start), reinterpret_cast<const char*>(comment_end));
    if (out.host_os != HOST_MSDOS) {
        strip_bit7(out.name);
        strip_bit7(out.comment);
    }
    return HeaderFault::none;
}

}  // namespace unpack
