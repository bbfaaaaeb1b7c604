#include "pack/password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "pack/host_files.h"
#include "pack/messages.h"
#include "pack/signals.h"

namespace pack {

namespace {

void check_password(const std::string& password) {
    if (password.empty()) throw Failure("the password is empty");
    if (password.find('\0') != std::string::npos) throw Failure("the password holds a NUL byte");
}

void write_text(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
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
    write_text(fd, prompt);

    std::string line;
    bool ended = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') {
            ended = true;
            break;
        }
        line.push_back(c);
    }
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    restore_on_signal(fd, nullptr);
    if (!ended) {
        write_text(fd, "\n");
        throw Failure("no password: the terminal input ended");
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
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

std::string password_from_file(const std::string& path) {
    const Bytes data = read_input_file(path, "password", 4096);
    std::string password(data.begin(), data.end());
    password = password.substr(0, password.find('\n'));
    if (!password.empty() && password.back() == '\r') password.pop_back();
    check_password(password);
    return password;
}

}  // namespace pack
