#include "archive/unix_extension.h"

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/format.h"
#include "archive/header.h"
#include "archive/large_extension.h"

UnixMetadata current_unix_metadata;
bool current_unix_metadata_valid = false;

namespace {

// The largest extended header one of our extensions can be.
constexpr std::size_t EXTENSION_BUFFER_SIZE =
    UNIX_METADATA_MAX_SIZE > LARGE_SIZE_DATA_SIZE ? UNIX_METADATA_MAX_SIZE : LARGE_SIZE_DATA_SIZE;
unsigned char extension_buffer[EXTENSION_BUFFER_SIZE];

bool may_be_unix_metadata(std::uint16_t size) {
    return !current_unix_metadata_valid && size >= UNIX_METADATA_FIXED_SIZE && size <= UNIX_METADATA_MAX_SIZE;
}

bool may_be_large_size(std::uint16_t size) { return !current_large_size_valid && size == LARGE_SIZE_DATA_SIZE; }

std::uint32_t crc_of(const void* data, std::size_t size) {
    return zuk::format::crc32(static_cast<const unsigned char*>(data), size);
}

}  // namespace

void forget_unix_metadata() { current_unix_metadata_valid = false; }

bool take_extended_header(std::uint16_t size) {
    // Sizes no extension of ours can have, and every extended header that
    // could only be one of a kind already kept, are passed over as a reader
    // made for MS-DOS does.  One buffer serves both kinds: memory stays the
    // same however many extended headers a header has.
    const bool unix_wanted = may_be_unix_metadata(size);
    const bool large_wanted = may_be_large_size(size);
    if (!unix_wanted && !large_wanted) return false;
    // A short read leaves the stream at the end of the file, where the
    // trailer's read ends the run as the header after a skip would.
    std::size_t got = stream_read(archive_file, extension_buffer, size);
    std::uint32_t trailer = read_dword();
    if (got != size) return true;
    const std::uint32_t crc = crc_of(extension_buffer, size);
    if (unix_wanted)
        current_unix_metadata_valid =
            parse_unix_metadata(extension_buffer, size, trailer, crc, &current_unix_metadata);
    if (large_wanted) offer_large_size(extension_buffer, size, trailer, crc);
    return true;
}

void settle_unix_metadata() {
    if (!current_unix_metadata_valid) return;
    UnixMetadata& m = current_unix_metadata;
    const HeaderRecord& h = CurrentHeader;
    // A large entry's size beyond 32 bits is no link's length.
    const std::uint32_t size = h.original_size > static_cast<std::int64_t>(UINT32_MAX)
                                   ? UINT32_MAX
                                   : static_cast<std::uint32_t>(h.original_size);
    UnixEntryFacts facts{h.file_type, size, h.file_crc};
    if (!unix_metadata_fits_entry(m, facts, crc_of(m.link, m.link_length))) {
        current_unix_metadata_valid = false;
        return;
    }
    // A hard link names an earlier entry as its header stored it; names are
    // compared as read.  A symbolic link's target is a host path and stays
    // byte for byte.
    if (m.kind != UnixKind::hard_link) return;
    for (char* p = m.link; *p; ++p) {
        if (h.host_os != HOST_MSDOS) *p = static_cast<char>(*p & 0x7F);
        if ((h.flags & FLAG_SLASH_PATHS) && *p == '/') *p = '\\';
    }
}
