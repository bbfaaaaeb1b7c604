// One entry as it goes into the archive: its header and its data, written
// to the output as the file is read, so that a file of any size the format
// allows needs only a fixed amount of memory.
#pragma once

#include <cstdint>
#include <string>

#include "pack/output_file.h"
#include "pack/source_walk.h"

namespace pack {

struct EntrySettings {
    int level = 6;         // 0: stored; 1..9: compressed with that effort
    std::string password;  // not empty: the data is garbled with it
    bool unix_metadata = true;  // each entry carries the Unix metadata extension
};

struct EntrySizes {
    std::uint32_t original_size = 0;  // the content's length, as the header says
    std::uint64_t stored_size = 0;    // the data's length in the archive
};

// Reads the item's file and appends its entry to `out`.  A text file's CR LF
// line ends are stored as LF (the self-extractor writes LF as CR LF again).
// Data that doesn't get smaller by compression is stored as it is.  A file
// that changes while it is read is refused.  A symbolic link's data is its
// target, a hard link's later name has none; neither is garbled, as the
// extension holds the link in the clear anyway.  Throws Failure.
EntrySizes write_entry(TempOutput& out, const SourceItem& item, const EntrySettings& settings);

}  // namespace pack
