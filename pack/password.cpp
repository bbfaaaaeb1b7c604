#include "pack/password.h"

#include <fcntl.h>
#include <unistd.h>

#include "cli/password_input.h"

#include "pack/messages.h"

namespace pack {

namespace {

void check_password(const std::string& password) {
    if (password.empty()) throw Failure("the password is empty");
    if (password.find('\0') != std::string::npos) throw Failure("the password holds a NUL byte");
}

std::string read_hidden_line(int fd, const std::string& prompt) {
    const cli::HiddenLine read = cli::read_hidden_line(fd, prompt);
    if (read.error != 0) throw Failure("can't set up the terminal: " + system_error_text(read.error));
    if (!read.line) throw Failure("no password: the terminal input ended");
    return *read.line;
}

}  // namespace

std::string ask_password() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw Failure("no terminal to ask for the password on; use --password-file FILE");
    std::string first, second;
    try {
        first = read_hidden_line(fd, "Password: ");
        // Checked before the second prompt, so that an unusable password isn't asked for twice.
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
    using Problem = cli::PasswordFile::Problem;
    const cli::PasswordFile read = cli::read_password_file(path);
    const std::string shown = path == "-" ? "standard input" : path;
    switch (read.problem) {
    case Problem::none: break;
    case Problem::cant_open:
        throw Failure("can't open the password file " + shown + ": " + system_error_text(read.error));
    case Problem::cant_read:
        throw Failure("can't read the password from " + shown + ": " + system_error_text(read.error));
    case Problem::empty: break;
    case Problem::too_long: throw Failure("the password in " + shown + " is too long");
    }
    check_password(read.password);
    return read.password;
}

}  // namespace pack
