/*
 * Asks questions on /dev/tty, switching the echo off for hidden answers. ask_terminal() and the
 * signal handlers' restore_terminal_on_signal() share hidden_fd and saved_settings; a descriptor
 * of 0 or more means the settings are to be put back.
 */
#include "unpack/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "cli/terminal_line.h"
#include "unpack/messages.h"
#include "unpack/progress_bar.h"

namespace unpack {

namespace {

std::atomic<int> hidden_fd{-1};
termios saved_settings;

int open_terminal() { return ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY); }

}  // namespace

bool terminal_available() {
    const int fd = open_terminal();
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::optional<std::string> ask_terminal(const std::string& prompt, bool hidden) {
    const int fd = open_terminal();
    if (fd < 0) return std::nullopt;
    flush_out();
    clear_progress_line();
    if (hidden && ::tcgetattr(fd, &saved_settings) == 0) {
        termios quiet = saved_settings;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK));
        quiet.c_lflag |= ECHONL;
        // Set after the settings are saved and before the echo goes off, so a signal in between
        // still finds what it must restore.
        hidden_fd = fd;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    const std::optional<std::string> line = cli::read_terminal_line(fd, prompt);
    // The exchange lets only one side, this or the signal handler, claim the restoring.
    if (hidden_fd.exchange(-1) >= 0) ::tcsetattr(fd, TCSAFLUSH, &saved_settings);
    if (!line) cli::write_text(fd, "\n");
    ::close(fd);
    return line;
}

void restore_terminal_on_signal() {
    const int fd = hidden_fd.exchange(-1);
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &saved_settings);
}

}  // namespace unpack
