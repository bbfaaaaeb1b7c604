// Questions on the controlling terminal (/dev/tty), never on standard input,
// which may carry the archive.
#pragma once

#include <optional>
#include <string>

namespace unpack {

// True when there is a terminal to ask on.
bool terminal_available();

// Writes `prompt` and reads one line (without its line end), with the echo
// off when `hidden` (cli::restore_terminal_on_signal undoes that on a
// signal).  Empty optional when there is no terminal or its input ended, and
// for a hidden line when the echo can't be switched off.
std::optional<std::string> ask_terminal(const std::string& prompt, bool hidden);

}  // namespace unpack
