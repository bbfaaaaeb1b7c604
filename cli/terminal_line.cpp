/*
 * Shows a prompt on a descriptor and takes the answer from that same descriptor, up to a line
 * feed.
 */
#include "cli/terminal_line.h"

#include <unistd.h>

#include <cerrno>

#include "cli/write_all.h"

namespace cli {

std::optional<std::string> read_terminal_line(int fd, const std::string& prompt) {
    write_all(fd, prompt);
    std::string line;
    for (;;) {
        char c = 0;
        // One byte per call, so input after the line feed stays unread for the next reader.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace cli
