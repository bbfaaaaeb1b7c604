// What stands in front of the archive: the module (an ELF executable) for a
// self-extractor, a small MZ stub, or nothing.
#pragma once

#include <cstdint>
#include <string>

#include "pack/command_line.h"
#include "pack/host_files.h"

namespace pack {

// The MZ stub's image size: the archive starts right behind it, far below the
// position up to which the self-extractor looks for it.
inline constexpr std::uint32_t MZ_STUB_SIZE = 512;

// The module to use: `given` (--stub) when set, else "devade" next to this
// program, else the installed one; for another `processor` (--arch),
// "devade-PROCESSOR" next to this program, else the one installed for it.
// Throws Failure saying where it looked.
std::string find_stub(const std::string& given, const std::string& processor);

// The bytes that go in front of the archive for the chosen format.  A stub
// must be an ELF file with nothing behind its image: an archive appended to
// a self-extractor would never be found behind the one already there, and
// it must be built for the processor asked for.  A stub that needs shared
// libraries or carries debug information is used with a warning.
Bytes front_bytes(const PackOptions& options);

}  // namespace pack
