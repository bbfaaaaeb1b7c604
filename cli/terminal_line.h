// A line typed on a terminal, for the Linux tools' questions and password
// prompts.  Each tool opens the terminal and switches its echo itself, since
// each has its own way of giving the settings back on a signal.
#pragma once

#include <optional>
#include <string>

namespace cli {

// Writes all of `text` to `fd`, as far as the terminal takes it.
void write_text(int fd, const std::string& text);

// Writes `prompt` to the terminal `fd` and reads one line from it, without
// its line end (a carriage return before the line feed goes too).  Empty
// optional when the input ended before a line feed.
std::optional<std::string> read_terminal_line(int fd, const std::string& prompt);

}  // namespace cli
