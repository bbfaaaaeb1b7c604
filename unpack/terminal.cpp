#include "unpack/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include "cli/password_input.h"
#include "cli/progress_meter.h"
#include "cli/terminal_line.h"
#include "cli/write_all.h"
#include "unpack/messages.h"

namespace unpack {

namespace {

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
    cli::clear_progress_line();
    std::optional<std::string> line;
    // A password is never read with the echo on: a terminal whose echo
    // can't be switched off gives none.
    if (hidden) {
        line = cli::read_hidden_line(fd, prompt).line;
    } else {
        line = cli::read_terminal_line(fd, prompt);
        if (!line) cli::write_all(fd, "\n");
    }
    ::close(fd);
    return line;
}

}  // namespace unpack
