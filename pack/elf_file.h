// What the packing tool reads from an ELF executable that is to be a stub:
// where its image ends, which processor it is built for, and what it needs
// from the machine it runs on or carries without need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pack/host_files.h"

namespace pack {

struct ElfFacts {
    // The largest end of its program headers, section contents and section
    // header table, as the module reckons its own image.
    std::uint64_t image_end = 0;
    unsigned machine = 0;             // e_machine
    std::uint64_t debug_bytes = 0;    // in .debug_* and .zdebug_* sections
    std::string interpreter;          // the dynamic loader it asks for (PT_INTERP)
    std::vector<std::string> needed;  // the shared libraries it asks for (DT_NEEDED)
};

// Empty when the bytes are no ELF file or its tables run past the end.
std::optional<ElfFacts> read_elf(const Bytes& file);

// The processors a module can be built for, by the names `uname -m` and the
// toolchains use, and their ELF machine numbers.
std::optional<unsigned> machine_of_processor(const std::string& name);
// The name of a machine number, or "machine N" for one not in the list.
std::string processor_name(unsigned machine);
// The processor this program is built for.
const char* host_processor();
// The names in the list, for messages: "x86_64, aarch64, ...".
std::string processor_names();

}  // namespace pack
