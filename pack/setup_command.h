// The setup command of an installer (--run, --license, --run-in-target):
// the command text split into words, the licence checked, the extension's
// bytes for the main header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/source_walk.h"

namespace pack {

// Splits a command as a POSIX shell splits words, without running one: blanks
// (space, tab, line feed) separate words; '...' keeps everything literally;
// "..." keeps everything but a backslash before $ ` " \ or a line feed; a
// backslash outside quotes keeps the next character.  Nothing is expanded:
// $, `, *, ~ and the like are plain characters.  Throws UsageError for an
// unfinished quote or a trailing backslash, and for an empty command.
std::vector<std::string> split_command(const std::string& command);

// The licence file's text; throws Failure when it can't be read or is not
// text: valid UTF-8, no NUL, no control characters but tab, line feed,
// carriage return and form feed, not empty.
std::string load_licence(const std::string& path);

// Throws Failure unless the command's program (its first word, less a
// leading "./") is a regular file of `items` with an execute bit.
void check_setup_program(const std::vector<std::string>& words, const std::vector<SourceItem>& items);

// The extended header's data; throws Failure when it does not fit.
std::vector<std::uint8_t> setup_extension(const std::vector<std::string>& words, const std::string& licence,
                                          bool run_in_target);

}  // namespace pack
