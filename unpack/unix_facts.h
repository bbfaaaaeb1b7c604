// What the Unix metadata extension of an entry says, when the entry has a
// valid one that agrees with its header: kind, permission bits, exact time,
// link.  An entry without it is handled by the MS-DOS fields alone.
#pragma once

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

UnixFacts unix_facts_of(const EntryRecord& entry);

}  // namespace unpack
