// What stands in front of the archive: the module (an ELF executable) for a
// self-extractor, a small MZ stub, or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pack/command_line.h"
#include "pack/host_files.h"

namespace pack {

// The MZ stub's image size: the archive starts right behind it, far below the
// position up to which the self-extractor looks for it.
inline constexpr std::uint32_t MZ_STUB_SIZE = 512;

// The module to use: `given` (--stub) when set, else "devade" next to this
// program, else the installed one.  Throws Failure saying where it looked.
std::string find_stub(const std::string& given);

// The end of an ELF file's image: the largest end of its program headers,
// section contents and section header table, as the module reckons it.
// Empty when the bytes are no ELF file or its tables run past the end.
std::optional<std::uint64_t> elf_image_end(const Bytes& file);

// The bytes that go in front of the archive for the chosen format.  A stub
// must be an ELF file with nothing behind its image: an archive appended to
// a self-extractor would never be found behind the one already there.
Bytes front_bytes(const PackOptions& options);

}  // namespace pack
