#include "archive/unix_extension.h"

#include "archive/archive_file.h"
#include "archive/format.h"
#include "archive/header.h"
#include "zuk/format/stored_names.h"

UnixMetadata current_unix_metadata;
bool current_unix_metadata_valid = false;

namespace {

unsigned char extension_buffer[UNIX_METADATA_MAX_SIZE];

}  // namespace

void forget_unix_metadata() { current_unix_metadata_valid = false; }

bool take_unix_metadata(std::uint16_t size) {
    // Sizes no extension of ours can have, and every extended header after
    // the one kept, are passed over as a reader made for MS-DOS does.
    if (current_unix_metadata_valid || size < UNIX_METADATA_FIXED_SIZE || size > UNIX_METADATA_MAX_SIZE)
        return false;
    // A short read leaves the stream at the end of the file, where the
    // trailer's read ends the run as the header after a skip would.
    std::size_t got = stream_read(archive_file, extension_buffer, size);
    std::uint32_t trailer = read_dword();
    // The basic header is read already: the extension is judged against it
    // here, so that one that does not fit leaves room for a later one.
    const HeaderRecord& h = CurrentHeader;
    const UnixEntryFacts facts{h.file_type, static_cast<std::uint32_t>(h.original_size), h.file_crc};
    if (got == size)
        current_unix_metadata_valid =
            unix_metadata_for_entry(extension_buffer, size, trailer, facts, &current_unix_metadata);
    return true;
}

void settle_unix_metadata() {
    if (!current_unix_metadata_valid) return;
    UnixMetadata& m = current_unix_metadata;
    const HeaderRecord& h = CurrentHeader;
    // A hard link names an earlier entry as its header stored it; it is read
    // as a name is, with this entry's host and flags, and compared with the
    // names as read.  A symbolic link's target is a host path and stays byte
    // for byte.
    if (m.kind == UnixKind::hard_link) zuk::format::read_name_in_place(m.link, m.link_length, h.host_os, h.flags);
}
