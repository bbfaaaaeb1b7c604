// Header parsing: the frame, the fixed fields, the two texts.
#include "format/header.h"

#include <cstring>

#include "format/crc32.h"
#include "format/large_size.h"

namespace zuk::format {

namespace {

// The low byte comes first whatever the processor's byte order: 34 12 reads as 0x1234. The caller
// must have checked that both bytes are there.
std::uint16_t field16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t field32(const std::uint8_t* p) {
    // Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a
    // signed int when moved up by 24.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

const char* header_fault_text(HeaderFault fault) {
    switch (fault) {
        case HeaderFault::none: return "no fault";
        case HeaderFault::truncated: return "the header is cut short";
        case HeaderFault::bad_id: return "no header id";
        case HeaderFault::too_large: return "the header is larger than any header may be";
        case HeaderFault::crc_mismatch: return "the header's CRC does not match";
        case HeaderFault::fixed_part_short: return "the header's fixed part is too short";
        case HeaderFault::name_unterminated: return "the stored name does not end inside the header";
        case HeaderFault::comment_unterminated: return "the comment does not end inside the header";
    }
    // A value that matches no case ends here, so the caller gets a text for it too.
    return "unknown fault";
}

// The fixed part must hold the 28 bytes of fields, and the name and the
// comment must both end inside the basic header; a header that says
// otherwise does not describe anything that could be extracted.
BasicHeaderResult parse_basic_header(std::span<const std::uint8_t> basic) {
    BasicHeaderResult r;
    const std::uint8_t* h = basic.data();
    const std::size_t size = basic.size();
    // The size is tested first, so h[0] is not read from an empty span. As h[0] must also be below
    // the size, at least one byte is left for the search for the name's end.
    if (size < FIXED_FIELDS_SIZE || h[0] < FIXED_FIELDS_SIZE || h[0] >= size) {
        r.fault = HeaderFault::fixed_part_short;
        return r;
    }
    const unsigned first = h[0];
    const void* name_end = std::memchr(h + first, 0, size - first);
    if (name_end == nullptr) {
        r.fault = HeaderFault::name_unterminated;
        return r;
    }
    const std::size_t name_length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(name_end) - h) - first;
    const std::size_t comment_start = first + name_length + 1;
    // The name's zero may be the header's last byte. With first = 30, a five-letter name and size
    // = 36, comment_start is 36 and nothing is left to search, so even an empty comment needs a
    // zero of its own.
    const void* comment_end =
        comment_start < size ? std::memchr(h + comment_start, 0, size - comment_start) : nullptr;
    if (comment_end == nullptr) {
        r.fault = HeaderFault::comment_unterminated;
        return r;
    }

    Header& c = r.header;
    c.first_header_size = h[OFFSET_FIRST_HEADER_SIZE];
    c.archiver_version = h[OFFSET_ARCHIVER_VERSION];
    c.min_version = h[OFFSET_MIN_VERSION];
    c.host_os = h[OFFSET_HOST_OS];
    c.flags = h[OFFSET_FLAGS];
    c.method = h[OFFSET_METHOD];
    c.file_type = h[OFFSET_FILE_TYPE];
    c.garble_modifier = h[OFFSET_GARBLE_MODIFIER];
    c.timestamp = field32(h + OFFSET_TIMESTAMP);
    c.compressed_size = field32(h + OFFSET_COMPRESSED_SIZE);
    c.original_size = field32(h + OFFSET_ORIGINAL_SIZE);
    c.file_crc = field32(h + OFFSET_FILE_CRC);
    c.file_spec_position = field16(h + OFFSET_FILE_SPEC_POSITION);
    c.file_mode = field16(h + OFFSET_FILE_MODE);
    // What lies between the fixed fields and the name; empty when the first size equals
    // FIXED_FIELDS_SIZE.
    c.host_data = basic.subspan(FIXED_FIELDS_SIZE, first - FIXED_FIELDS_SIZE);
    c.name = std::string_view(reinterpret_cast<const char*>(h + first), name_length);
    c.comment = std::string_view(reinterpret_cast<const char*>(h + comment_start),
                                 static_cast<std::size_t>(static_cast<const std::uint8_t*>(comment_end) - h) -
                                     comment_start);
    return r;
}

HeaderFrameResult parse_header_frame(std::span<const std::uint8_t> bytes) {
    HeaderFrameResult r;
    auto fail = [&r](HeaderFault fault) {
        r.fault = fault;
        return r;
    };
    if (bytes.size() < 4) return fail(HeaderFault::truncated);
    if (field16(bytes.data()) != HEADER_ID) return fail(HeaderFault::bad_id);
    const std::size_t size = field16(bytes.data() + 2);
    if (size == 0) {
        r.end_marker = true;
        r.length = 4;
        return r;
    }
    if (size > MAX_HEADER_SIZE) return fail(HeaderFault::too_large);
    if (bytes.size() < 4 + size + 4) return fail(HeaderFault::truncated);
    const auto basic = bytes.subspan(4, size);
    if (crc32(basic.data(), basic.size()) != field32(bytes.data() + 4 + size)) return fail(HeaderFault::crc_mismatch);
    BasicHeaderResult parsed = parse_basic_header(basic);
    if (parsed.fault != HeaderFault::none) return fail(parsed.fault);
    r.header = parsed.header;

    // Extended headers: size, data, 4-byte trailer, until a size of 0.
    std::size_t at = 4 + size + 4;
    LargeSize large;
    bool large_found = false;
    for (;;) {
        if (bytes.size() < at + 2) return fail(HeaderFault::truncated);
        const std::size_t ext = field16(bytes.data() + at);
        at += 2;
        if (ext == 0) break;
        if (bytes.size() < at + ext + 4) return fail(HeaderFault::truncated);
        if (!large_found && ext == LARGE_SIZE_DATA_SIZE)
            large_found = parse_large_size(bytes.data() + at, ext, field32(bytes.data() + at + ext),
                                           crc32(bytes.data() + at, ext), &large);
        at += ext + 4;
        ++r.extended_headers;
    }
    r.length = at;
    Header& h = r.header;
    if (large_found &&
        large_size_fits_entry({h.file_type, static_cast<std::uint32_t>(h.original_size),
                               static_cast<std::uint32_t>(h.compressed_size), h.file_crc})) {
        h.original_size = large.original_size;
        h.compressed_size = large.compressed_size;
        h.file_crc = large.file_crc;
        r.large = true;
    }
    return r;
}

}  // namespace zuk::format
