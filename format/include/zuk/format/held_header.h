// A header that keeps its own texts, for the tools: a reader that holds a
// header past the bytes it was parsed from, a writer that builds one to
// write.  The fields are the format core's Header; `name` and `comment`
// below stand in for its views (which are left empty), and the host data is
// not kept (it is always written as zeros).
#pragma once

#include <string>

#include "zuk/format/header.h"
#include "zuk/format/header_encode.h"

namespace zuk::format {

struct HeldHeader : Header {
    std::string name;
    std::string comment;
    // The sizes and the CRC-32 are a large entry's, from its large-size
    // extension (format/large_size.h), not the basic header's base values.
    bool large = false;

    bool garbled() const { return is_garbled(*this); }
    bool is_directory() const { return file_type == TYPE_DIRECTORY; }

    HeldHeader() = default;
    // The fields and texts of a parsed header, copied out of its bytes.
    explicit HeldHeader(const Header& parsed) : Header(parsed), name(parsed.name), comment(parsed.comment) {
        Header::name = {};
        Header::comment = {};
        host_data = {};
    }

    // The header as the core takes it, its views pointing into this one.
    Header view() const {
        Header h = *this;
        h.name = name;
        h.comment = comment;
        return h;
    }
};

// A held header's bytes: its texts, never the empty views it carries.
inline HeaderBytes encode_header(const HeldHeader& h, std::span<const HeaderBytes> extended = {}) {
    return encode_header(h.view(), extended);
}

}  // namespace zuk::format
