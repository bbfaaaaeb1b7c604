// A line typed on a terminal, for the Linux tools' questions; a password is
// read with the echo off through cli/password_input.h.
#pragma once

#include <optional>
#include <string>

namespace cli {

// Writes `prompt` to the terminal `fd` and reads one line from it, without
// its line end (a carriage return before the line feed goes too).  Empty
// optional when the input ended before a line feed.
std::optional<std::string> read_terminal_line(int fd, const std::string& prompt);

}  // namespace cli
