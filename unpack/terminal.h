// Questions on the controlling terminal (/dev/tty), never on standard input,
// which may carry the archive.
#pragma once

#include <optional>
#include <string>

namespace unpack {

// True when there is a terminal to ask on.
bool terminal_available();

// Writes `prompt` and reads one line (without its line end), with the echo
// off when `hidden`.  Empty optional when there is no terminal or its input
// ended.
std::optional<std::string> ask_terminal(const std::string& prompt, bool hidden);

// Gives a terminal whose echo was switched off its settings back (from the
// signal handlers).
void restore_terminal_on_signal();

}  // namespace unpack
