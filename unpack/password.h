// The password for garbled entries: from a file, or asked on the terminal
// without echo when the first garbled entry needs it.  Never from the
// command line, which every user can read in the process list.
#pragma once

#include <optional>
#include <string>

namespace unpack {

// The first line of FILE ("-": standard input), without its line end.
// Empty optional, with `problem` set, when it can't be read or is empty.
std::optional<std::string> password_from_file(const std::string& path, std::string& problem);

}  // namespace unpack
