// What the setup command extension of the main header says, when the
// archive carries a valid one: the program and its arguments, the licence,
// where it runs.  This tool never runs it; listings show it.
#pragma once

#include <string>
#include <vector>

#include "unpack/archive_reader.h"

namespace unpack {

struct SetupFacts {
    bool present = false;
    std::vector<std::string> arguments;  // the program first
    std::string licence;                 // empty: none
    bool run_in_target = false;          // else in a private work directory
};

// The main header's extended header that parses as the setup description:
// the reader keeps the first, and no other.
bool setup_extension_candidate(const ZukHeader& header, const unsigned char* data, std::size_t size,
                               std::uint32_t trailer);

SetupFacts setup_facts_of(const std::optional<ExtendedCandidate>& extension);

// The command as a shell would read it back: words with anything special
// in single quotes.
std::string setup_command_text(const SetupFacts& facts);

}  // namespace unpack
