/*
 * The writers here share one loop, which repeats the system call given as a lambda until the
 * buffer is out or an error ends it.
 */
#include "cli/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace cli {

namespace {

template <typename WriteSome>
int write_in_pieces(const void* data, std::size_t size, WriteSome write_some) {
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    // A size of 0 returns 0 without any system call.
    while (done < size) {
        const ssize_t n = write_some(bytes + done, size - done, done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Without this, a write that takes nothing would be repeated for ever.
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int write_all(int fd, const void* data, std::size_t size) {
    return write_in_pieces(data, size, [fd](const char* p, std::size_t n, std::size_t) { return ::write(fd, p, n); });
}

int write_all(int fd, const std::string& text) { return write_all(fd, text.data(), text.size()); }

int write_all_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    return write_in_pieces(data, size, [fd, offset](const char* p, std::size_t n, std::size_t done) {
        // pwrite does not advance the position, so `done` does: offset 100 with 30 bytes out
        // continues at 130.
        return ::pwrite(fd, p, n, static_cast<off_t>(offset + done));
    });
}

}  // namespace cli
