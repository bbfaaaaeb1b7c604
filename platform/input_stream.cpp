// Buffered reading of the program's own file.
#include "platform/input_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"

// Serves reads from a caller-supplied buffer that holds one window of the file: `buffer_pos` is
// the file offset of its first byte, `next` the first unread byte and `end` the end of the valid
// ones. Sequential reads refill the window with read(2) once it is used up, so the descriptor's
// own offset has to stay at the window's end. Positioned reads go past the window and move
// neither.
bool open_input(InputStream& s, const char* path, unsigned char* buffer, std::size_t size) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // A directory opens on Linux, but holds nothing to read.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        // Set after the close, which could change errno itself.
        errno = EISDIR;
        return false;
    }
    s.fd = fd;
    s.buffer = buffer;
    s.capacity = size;
    s.next = s.end = buffer;
    s.buffer_pos = 0;
    s.failed = false;
    return true;
}

void close_input(InputStream& s) {
    if (s.fd >= 0) ::close(s.fd);
    // With -1 here a second close does nothing, and a later read finds no bytes without setting
    // `failed`.
    s.fd = -1;
    s.next = s.end = s.buffer;
}

// One read(2) into the whole buffer; the buffer then starts at the position
// the stream had.
static std::size_t fill_buffer(InputStream& s) {
    // Taken before the pointers are reset, as it is computed from them: 512 bytes used of a window
    // at 4096 give 4608. That matches the descriptor only when `next` has reached `end`.
    s.buffer_pos = stream_tell(s);
    s.next = s.end = s.buffer;
    if (s.fd < 0) return 0;
    for (;;) {
        ssize_t n = ::read(s.fd, s.buffer, s.capacity);
        if (n >= 0) {
            s.end = s.buffer + n;
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) {
            deliver_pending_break();
            continue;
        }
        s.failed = true;
        return 0;
    }
}

// Gives -1 at end of file and on a read error alike; only `failed` tells them apart.
int refill_input(InputStream& s) {
    deliver_pending_break();
    if (fill_buffer(s) == 0) return -1;
    return *s.next++;
}

std::size_t stream_read(InputStream& s, void* dst, std::size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        std::size_t avail = static_cast<std::size_t>(s.end - s.next);
        if (avail == 0) {
            deliver_pending_break();
            if (fill_buffer(s) == 0) break;
            continue;
        }
        std::size_t take = avail < n - done ? avail : n - done;
        std::memcpy(out + done, s.next, take);
        s.next += take;
        done += take;
    }
    return done;
}

bool stream_seek(InputStream& s, std::int64_t offset, SeekFrom from) {
    std::int64_t target = from == SeekFrom::start ? offset : stream_tell(s) + offset;
    if (target < 0) return false;
    // Inside the buffered bytes the seek costs nothing; otherwise the buffer is
    // dropped and the next read starts at the target.
    std::int64_t valid = s.end - s.buffer;
    // The window's end counts as inside: with 200 bytes at 1000, a seek to 1200 leaves nothing
    // unread, and the descriptor already stands there for the next refill.
    if (target >= s.buffer_pos && target <= s.buffer_pos + valid) {
        s.next = s.buffer + (target - s.buffer_pos);
        return true;
    }
    if (s.fd < 0 || ::lseek(s.fd, target, SEEK_SET) < 0) return false;
    s.buffer_pos = target;
    s.next = s.end = s.buffer;
    return true;
}

std::int64_t stream_tell(const InputStream& s) { return s.buffer_pos + (s.next - s.buffer); }

std::int64_t stream_size(const InputStream& s) {
    struct stat st {};
    if (s.fd < 0 || ::fstat(s.fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t stream_read_at(InputStream& s, std::int64_t position, void* dst, std::size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(s.fd, out + done, n - done, position + static_cast<std::int64_t>(done));
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) {
                deliver_pending_break();
                continue;
            }
            // An error discards the count of bytes already copied, whereas end of file returns it,
            // short of `n`.
            s.failed = true;
            return -1;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}
