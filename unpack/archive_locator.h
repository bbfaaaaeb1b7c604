// Where the archive begins in the file the user names: a bare archive, a
// self-extractor made with the module (an ELF executable), or an MS-DOS
// self-extractor (an MZ image with the archive behind its load image).
//
// Behind an executable the rules are the module's own: the load image ends
// where the ELF image ends (the largest end of its program headers, section
// contents and section header table) or where the MZ words at offsets 2 and
// 4 say; from there the first valid header is looked for, but only at file
// positions below 30000; an image that ends at 30000 or later is not
// scanned, and the archive must start right at its end.
#pragma once

#include <cstdint>

#include "unpack/input_file.h"

namespace unpack {

enum class Container { bare, elf, mz };

enum class LocateFault {
    none,
    not_archive,    // no valid header where the rules look
    truncated,      // the file ends inside a load image's headers or a candidate
    cannot_seek,    // a step back that standard input can't make
    read_error,
};

struct Located {
    LocateFault fault = LocateFault::none;
    Container container = Container::bare;
    std::uint64_t image_end = 0;     // end of the load image (0 for a bare archive)
    std::uint64_t archive_start = 0; // position of the main header's id
};

// Leaves `in` at `archive_start` when it succeeds.
Located locate_archive(InputFile& in);

// True when a valid header (id, size at most 2600, matching CRC) begins at
// `position`; the input is left behind it.
bool valid_header_at(InputFile& in, std::uint64_t position);

}  // namespace unpack
