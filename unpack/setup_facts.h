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

// The first valid one of the main header's extended headers.
SetupFacts setup_facts_of(const std::vector<ExtendedCandidate>& extensions);

// The command as a shell would read it back: words with anything special
// in single quotes.
std::string setup_command_text(const SetupFacts& facts);

}  // namespace unpack
