// What the Unix metadata extension of an entry says, when the entry has a
// valid one that agrees with its header: kind, permission bits, exact time,
// link.  An entry without it is handled by the MS-DOS fields alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "unpack/archive_reader.h"

namespace unpack {

enum class EntryKind { file, directory, symlink, hard_link };

struct UnixFacts {
    bool present = false;
    EntryKind kind = EntryKind::file;
    std::uint16_t mode = 0;          // 07777 bits as stored
    std::int64_t mtime_seconds = 0;  // UTC
    std::uint32_t mtime_nanoseconds = 0;
    std::string link;                // symbolic link target, or the hard link's entry name
    bool linked = false;             // a later entry is a hard link to this file
};

// The reader's selector for the extension: the first extended header that
// parses as a valid extension is kept.
bool unix_extension_candidate(const ZukHeader& header, const unsigned char* data, std::size_t size,
                              std::uint32_t trailer);

// The facts of the extension the reader kept, when it agrees with the entry.
UnixFacts unix_facts_of(const EntryRecord& entry);

}  // namespace unpack
