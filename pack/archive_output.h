// The output file's contents, written as they are made: what stands in front
// (module, MZ stub or nothing), the main header, one entry after another, the
// end marker.  Each file is read and written in pieces as it is packed.
#pragma once

#include <string>
#include <vector>

#include "pack/entry_builder.h"
#include "pack/output_file.h"
#include "pack/progress.h"
#include "pack/source_walk.h"
#include "pack/verify.h"
#include "writer/archive_writer.h"

namespace pack {

struct ArchiveInfo {
    std::string name;          // the archive's own name, kept in the main header
    std::string comment;
    std::uint32_t timestamp = 0;  // the archive date
    std::vector<std::uint8_t> setup;  // the setup command extension's data; empty: none
    bool secured = false;              // flag 0x40: a security envelope follows the end marker
    std::uint32_t envelope_position = 0;  // ... at this position of the file
    std::int64_t signed_at = 0;        // seconds since 1970, for the signature's trusted comment
};

// The main header for `info`; throws Failure when name and comment don't fit.
zuk::Bytes main_header(const ArchiveInfo& info);

// With settings.verify the compressed entries' segments are read back and
// checked as they are written; `checked` receives what was found.
PackStats write_archive(TempOutput& out, const zuk::Bytes& front, const ArchiveInfo& info,
                        const std::vector<SourceItem>& items, const EntrySettings& settings,
                        std::vector<CheckedData>& checked);

}  // namespace pack
