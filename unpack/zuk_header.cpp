#include "unpack/zuk_header.h"

#include "format/crc32.h"

namespace unpack {

namespace {

void strip_bit7(std::string& text) {
    for (char& c : text) c = static_cast<char>(c & 0x7F);
}

}  // namespace

HeaderFault read_basic_header(const unsigned char* basic, std::size_t size, std::uint32_t stored_crc, ZukHeader& out) {
    if (crc32(basic, size) != stored_crc) return HeaderFault::crc_mismatch;
    const BasicHeaderResult r = parse_basic_header({basic, size});
    if (r.fault != HeaderFault::none) return r.fault;
    const Header& h = r.header;
    out.first_header_size = h.first_header_size;
    out.archiver_version = h.archiver_version;
    out.min_version = h.min_version;
    out.host_os = h.host_os;
    out.flags = h.flags;
    out.method = h.method;
    out.file_type = h.file_type;
    out.garble_modifier = h.garble_modifier;
    out.timestamp = h.timestamp;
    out.compressed_size = h.compressed_size;
    out.original_size = h.original_size;
    out.file_crc = h.file_crc;
    out.file_spec_position = h.file_spec_position;
    out.file_mode = h.file_mode;
    out.name = h.name;
    out.comment = h.comment;
    if (out.host_os != HOST_MSDOS) {
        strip_bit7(out.name);
        strip_bit7(out.comment);
    }
    return HeaderFault::none;
}

}  // namespace unpack
