#include "pack/password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "cli/terminal_line.h"

#include "pack/host_files.h"
#include "pack/messages.h"
#include "pack/signals.h"

namespace pack {

namespace {

void check_password(const std::string& password) {
    if (password.empty()) throw Failure("the password is empty");
    if (password.find('\0') != std::string::npos) throw Failure("the password holds a NUL byte");
}

// One line from the terminal, echo off; the line feed is still shown so that
// the next prompt starts on its own line.
std::string read_hidden_line(int fd, const std::string& prompt) {
    struct termios saved {};
    if (::tcgetattr(fd, &saved) != 0) throw Failure("can't set up the terminal: " + system_error_text(errno));
    struct termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK));
    quiet.c_lflag |= ECHONL;
    restore_on_signal(fd, &saved);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    const std::optional<std::string> line = cli::read_terminal_line(fd, prompt);
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    restore_on_signal(fd, nullptr);
    if (!line) {
        cli::write_text(fd, "\n");
        throw Failure("no password: the terminal input ended");
    }
    return *line;
}

}  // namespace

std::string ask_password() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw Failure("no terminal to ask for the password on; use --password-file FILE");
    std::string first, second;
    try {
        first = read_hidden_line(fd, "Password: ");
        check_password(first);
        second = read_hidden_line(fd, "The same password again: ");
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (first != second) throw Failure("the two passwords differ");
    return first;
}

std::string ask_key_password(const std::string& key_file) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw Failure("no terminal to ask for the password of " + key_file + " on; use --sign-password-file FILE");
    std::string password;
    try {
        password = read_hidden_line(fd, "Password of the secret key " + key_file + ": ");
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return password;
}

std::string password_from_file(const std::string& path) {
    const Bytes data = read_input_file(path, "password", 4096);
    std::string password(data.begin(), data.end());
    password = password.substr(0, password.find('\n'));
    if (!password.empty() && password.back() == '\r') password.pop_back();
    check_password(password);
    return password;
}

}  // namespace pack
