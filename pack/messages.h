// How the packing tool talks to its user: every message goes to standard
// error, prefixed with the program's name; failures travel as exceptions to
// main, which turns them into the exit status.
#pragma once

#include <stdexcept>
#include <string>

#include "cli/system_error.h"

namespace pack {

inline constexpr const char* PROGRAM = "devade-pack";

// A failure of the run: the message is printed, nothing is written, exit 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line that can't be understood: exit 2 with a hint to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "devade-pack: warning: TEXT" on standard error.
void warn(const std::string& text);

// "devade-pack: TEXT" on standard error.
void say(const std::string& text);

// The system's text for an errno value.
using cli::system_error_text;

}  // namespace pack
