#include "unpack/messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unpack/progress_bar.h"
#include "unpack/stored_names.h"

namespace unpack {

namespace {

bool out_failed = false;
int out_errno = 0;
std::string out_buffer;
constexpr std::size_t OUT_FLUSH_SIZE = 64 * 1024;

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void report(const std::string& subject, const std::string& text) {
    std::string line = PROGRAM;
    line += ": ";
    if (!subject.empty()) line += printable(subject) + ": ";
    line += printable(text);
    line += '\n';
    flush_out();
    clear_progress_line();
    write_all(2, line);
}

std::string system_error_text(int error) { return std::strerror(error); }

void write_out(const std::string& text) {
    out_buffer += text;
    if (out_buffer.size() >= OUT_FLUSH_SIZE) flush_out();
}

bool flush_out() {
    if (!out_buffer.empty() && !out_failed && !write_all(1, out_buffer)) {
        out_failed = true;
        out_errno = errno;
    }
    out_buffer.clear();
    return !out_failed;
}

int output_error() { return out_errno; }

}  // namespace unpack
