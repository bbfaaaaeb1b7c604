/*
 * Prompts and reads answers through unbuffered system calls on the caller's descriptor, retrying
 * calls a signal interrupts.
 */
#include "cli/terminal_line.h"

#include <unistd.h>

#include <cerrno>

namespace cli {

void write_text(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> read_terminal_line(int fd, const std::string& prompt) {
    write_text(fd, prompt);
    std::string line;
    for (;;) {
        char c = 0;
        // One byte per call, so input after the line feed stays unread for the next reader.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // Characters already collected are dropped, on a read error too.
        if (n <= 0) return std::nullopt;
        if (c == '\n') break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace cli
