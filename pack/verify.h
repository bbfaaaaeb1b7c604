// The proof of what was written: before the output is renamed into place,
// the archive is read back from the file and every entry decoded with the
// format's own decoder, its size and CRC-32 checked against its header.
#pragma once

#include <cstdint>
#include <string>

#include "pack/output_file.h"

namespace pack {

// Reads the archive that starts at `archive_at` in `out` and decodes every
// entry (ungarbling with `password`), on up to `threads` threads; throws
// Failure naming the first entry that doesn't come back as its header says,
// or a header that can't be read.
void verify_archive(const TempOutput& out, std::uint64_t archive_at, const std::string& password,
                    unsigned threads);

}  // namespace pack
