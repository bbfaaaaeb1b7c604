// What a signal must undo before the program dies of it: a temporary output
// file is removed, and a terminal whose echo was switched off gets it back.
#pragma once

struct termios;

namespace pack {

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT (they undo,
// then let the signal end the program as it would have), and ignores SIGPIPE
// and SIGXFSZ, so that a closed standard error or a file size limit shows as
// a failed write that the normal clean-up handles.
void install_signal_handlers();

// The temporary file to remove on a signal, or nullptr for none.  The text
// is copied.
void remove_on_signal(const char* path);

// The terminal settings to restore on a signal, or nullptr for none.
void restore_on_signal(int fd, const struct termios* settings);

}  // namespace pack
