#include "archive/unix_extension.h"

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/format.h"
#include "archive/header.h"
#include "archive/large_extension.h"
#include "format/stored_names.h"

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

// What the Unix metadata is judged against: the basic header's fields, or,
// once a large-size extension that fits them is kept, the entry's true size
// and CRC-32 (a size beyond 32 bits is no link's length).
UnixEntryFacts entry_facts(const HeaderRecord& h) {
    std::int64_t size = h.original_size;
    std::uint32_t crc = h.file_crc;
    const LargeEntryFacts base{h.file_type, static_cast<std::uint32_t>(h.original_size),
                               static_cast<std::uint32_t>(h.compressed_size), h.file_crc};
    if (current_large_size_valid && large_size_fits_entry(base)) {
        size = static_cast<std::int64_t>(current_large_size.original_size);
        crc = current_large_size.file_crc;
    }
    const std::uint32_t size32 = size > static_cast<std::int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(size);
    return UnixEntryFacts{h.file_type, size32, crc};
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
    if (large_wanted) offer_large_size(extension_buffer, size, trailer, crc_of(extension_buffer, size));
    // The basic header is read already: the Unix metadata is judged against
    // the entry here, so that one that does not fit leaves room for a later
    // one.
    if (unix_wanted)
        current_unix_metadata_valid = unix_metadata_for_entry(extension_buffer, size, trailer,
                                                              entry_facts(CurrentHeader), &current_unix_metadata);
    return true;
}

void settle_unix_metadata() {
    if (!current_unix_metadata_valid) return;
    UnixMetadata& m = current_unix_metadata;
    const HeaderRecord& h = CurrentHeader;
    // Judged again with the entry's final sizes: a large-size extension that
    // came after the metadata may have changed them.
    const std::uint32_t size = h.original_size > static_cast<std::int64_t>(UINT32_MAX)
                                   ? UINT32_MAX
                                   : static_cast<std::uint32_t>(h.original_size);
    if (!unix_metadata_fits_entry(m, UnixEntryFacts{h.file_type, size, h.file_crc}, crc_of(m.link, m.link_length))) {
        current_unix_metadata_valid = false;
        return;
    }
    // A hard link names an earlier entry as its header stored it; it is read
    // as a name is, with this entry's host and flags, and compared with the
    // names as read.  A symbolic link's target is a host path and stays byte
    // for byte.
    if (m.kind == UnixKind::hard_link) zuk::format::read_name_in_place(m.link, m.link_length, h.host_os, h.flags);
}
