// One entry as it goes into the archive: its header and its data.
#pragma once

#include <cstdint>
#include <string>

#include "pack/source_walk.h"
#include "writer/archive_writer.h"

namespace pack {

struct EntrySettings {
    int level = 6;         // 0: stored; 1..9: compressed with that effort
    std::string password;  // not empty: the data is garbled with it
};

struct BuiltEntry {
    zuk::Bytes header;            // the whole header, id to the end of the extended headers
    zuk::Bytes data;              // the stored data, compressed and garbled as the header says
    std::uint32_t original_size = 0;
};

// Reads the item's file and makes its entry.  A text file's CR LF line ends
// are stored as LF (the self-extractor writes LF as CR LF again).  Data that
// doesn't get smaller by compression is stored as it is.  Throws Failure.
BuiltEntry build_entry(const SourceItem& item, const EntrySettings& settings);

}  // namespace pack
