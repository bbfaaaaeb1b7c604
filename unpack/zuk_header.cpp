/*
 * Checks a basic header's CRC-32 before parsing it, then copies the texts into strings that
 * outlive the parsed bytes.
 */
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
    static_cast<Header&>(out) = r.header;
    out.name = r.header.name;
    out.comment = r.header.comment;
    // ZukHeader's own `name` hides the base's, hence the qualified form; clearing these leaves no
    // views into the caller's buffer.
    out.Header::name = {};
    out.Header::comment = {};
    out.host_data = {};
    if (out.host_os != HOST_MSDOS) {
        strip_bit7(out.name);
        strip_bit7(out.comment);
    }
    return HeaderFault::none;
}

}  // namespace unpack
