/*
 * Reads until a line end, the end of the file or more than 4096 bytes, then cuts the text to its
 * first line and accepts a length of 1 to 4096.
 */
#include "unpack/password.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace unpack {

// A password is one line; more than this is not a password file.
constexpr std::size_t PASSWORD_FILE_MAX = 4096;

std::optional<std::string> password_from_file(const std::string& path, std::string& problem) {
    const int fd = path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem = std::strerror(errno);
            if (fd != 0) ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.find('\n') != std::string::npos || text.size() > PASSWORD_FILE_MAX) break;
    }
    // Standard input was not opened here, so it is left open.
    if (fd != 0) ::close(fd);
    // Without a line end find() gives npos, and substr() keeps the whole text.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) {
        problem = "the password is empty";
        return std::nullopt;
    }
    // Checked after the cut, so that only the first line counts, not what was read beyond it.
    if (text.size() > PASSWORD_FILE_MAX) {
        problem = "the first line is too long for a password";
        return std::nullopt;
    }
    return text;
}

}  // namespace unpack
