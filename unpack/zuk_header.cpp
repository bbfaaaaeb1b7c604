/*
 * Checks the CRC-32 before parsing, so a mismatch is reported ahead of parse faults, and leaves
 * `out` untouched on either.
 */
#include "unpack/zuk_header.h"

#include "zuk/format/crc32.h"
#include "zuk/format/stored_names.h"

namespace unpack {

HeaderFault read_basic_header(const unsigned char* basic, std::size_t size, std::uint32_t stored_crc, ZukHeader& out) {
    if (crc32(basic, size) != stored_crc) return HeaderFault::crc_mismatch;
    const BasicHeaderResult r = parse_basic_header({basic, size});
    if (r.fault != HeaderFault::none) return r.fault;
    out = HeldHeader(r.header);
    // Must follow the assignment: host_os decides how the texts are read.
    read_text_in_place(out.name.data(), out.name.size(), out.host_os);
    read_text_in_place(out.comment.data(), out.comment.size(), out.host_os);
    return HeaderFault::none;
}

}  // namespace unpack
