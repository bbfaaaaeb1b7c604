/*
 * Takes a password from a file or from a terminal with its echo off. File problems come back as a
 * value for the caller to word, not as an exception. The terminal's old settings sit in file-wide
 * state shared with restore_terminal_on_signal, so just one hidden read can be under way at a
 * time.
 */
#include "cli/password_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "cli/terminal_line.h"
#include "cli/write_all.h"

namespace cli {

namespace {

// The terminal whose echo is off (-1: none) and the settings it gets back.
// The descriptor is published after the settings are saved and taken back
// before they are restored, so that a handler and the reader restore once.
std::atomic<int> hidden_fd{-1};
termios saved_settings;

}  // namespace

PasswordFile read_password_file(const std::string& path) {
    PasswordFile result;
    const bool from_stdin = path == "-";
    const int fd = from_stdin ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.problem = PasswordFile::Problem::cant_open;
        result.error = errno;
        return result;
    }
    std::string text;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.problem = PasswordFile::Problem::cant_read;
            // Taken before the close below, which may change errno.
            result.error = errno;
            break;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // The size test keeps an input without line feeds from filling memory; such a line is then
        // judged by the length check at the end.
        if (text.find('\n') != std::string::npos || text.size() > PASSWORD_MAX) break;
    }
    if (!from_stdin) ::close(fd);
    if (result.problem != PasswordFile::Problem::none) return result;
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) result.problem = PasswordFile::Problem::empty;
    else if (text.size() > PASSWORD_MAX) result.problem = PasswordFile::Problem::too_long;
    else result.password = std::move(text);
    return result;
}

HiddenLine read_hidden_line(int fd, const std::string& prompt) {
    HiddenLine result;
    // Fails with ENOTTY when fd is not a terminal, before the prompt is written.
    if (::tcgetattr(fd, &saved_settings) != 0) {
        result.error = errno;
        return result;
    }
    termios quiet = saved_settings;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK));
    quiet.c_lflag |= ECHONL;
    // Published before the echo goes off: the other way round, a signal in between would find -1
    // and leave the echo off.
    hidden_fd = fd;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    result.line = read_terminal_line(fd, prompt);
    if (hidden_fd.exchange(-1) >= 0) ::tcsetattr(fd, TCSAFLUSH, &saved_settings);
    if (!result.line) write_all(fd, "\n", 1);
    return result;
}

void restore_terminal_on_signal() {
    const int fd = hidden_fd.exchange(-1);
    // TCSANOW, because the TCSAFLUSH used elsewhere first waits for pending output, which could
    // hold up a signal handler.
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &saved_settings);
}

}  // namespace cli
