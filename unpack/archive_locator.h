// Where the archive begins in the file the user names: a bare archive, a
// self-extractor made with the module (an ELF executable), or an MS-DOS
// self-extractor (an MZ image with the archive behind its load image), by
// the format's rules (zuk/format/container.h), read from the input.
#pragma once

#include <cstdint>

#include "unpack/input_file.h"
#include "zuk/format/container.h"

namespace unpack {

using zuk::format::Container;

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

}  // namespace unpack
