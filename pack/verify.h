// The proof of what was written: before the output is renamed into place,
// the archive is read back from the file and every entry decoded with the
// format's own decoder, its size and CRC-32 checked against its header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/output_file.h"
#include "writer/segment_check.h"

namespace pack {

// A compressed entry whose segments were each read back and decoded while
// the entry was being written (writer/segment_check.h): what its header
// must say, and what the segments' checks found.
struct CheckedData {
    std::uint64_t data_at = 0;       // where the entry's data starts in the output
    std::uint64_t data_size = 0;     // its bytes
    std::uint64_t content_size = 0;  // the content its segments were made from
    std::uint32_t crc = 0;           // ... and its CRC-32
    zuk::SegmentVerdict verdict = zuk::SegmentVerdict::good;  // the worst of its segments'
    std::string fault;               // a segment that couldn't be read back
};

// Reads the archive that starts at `archive_at` in `out` and checks every
// entry (ungarbling with `password`), on up to `threads` threads: a
// compressed entry in `checked` by its segments' checks and its header read
// back, any other by decoding it whole.  Throws Failure naming the first
// entry that doesn't come back as its header says, or a header that can't
// be read.
void verify_archive(const TempOutput& out, std::uint64_t archive_at, const std::string& password,
                    unsigned threads, const std::vector<CheckedData>& checked = {});

}  // namespace pack
