// Output files of extraction.
//
// A file is always created fresh: whatever non-directory stands under the
// name (an older file, a link, a device node) is removed first, and the new
// file is made with O_EXCL | O_NOFOLLOW, so writing can never reach through a
// link or into a file shared by a hard link.  A file without any write
// permission stands for a DOS read-only file and can't be opened, as on DOS.
//
// Writes are buffered.  Each write of entry data first lets a pending console
// break in, so a break ends a long extraction promptly.  The first failed
// write sticks: later writes report failure, and so does `close_output`.
#include "platform/output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/process.h"

namespace {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 32768;

}  // namespace

struct OutputFile {
    int fd = -1;
    bool text = false;
    bool failed = false;
    std::size_t used = 0;
    unsigned char buffer[OUTPUT_BUFFER_SIZE];
};

namespace {

// Writes the buffered bytes; false (and the file marked failed) when the
// host refuses any of them.
bool flush_buffer(OutputFile* f) {
    std::size_t done = 0;
    while (done < f->used) {
        ssize_t n = ::write(f->fd, f->buffer + done, f->used - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            f->failed = true;  // n == 0 means no progress: treat like a full disk
            break;
        }
    }
    f->used = 0;
    return !f->failed;
}

bool put_byte(OutputFile* f, unsigned char c) {
    if (f->used == OUTPUT_BUFFER_SIZE && !flush_buffer(f)) return false;
    f->buffer[f->used++] = c;
    return true;
}

// Text mode: a line feed goes to the file as carriage return + line feed.
bool put_char(OutputFile* f, unsigned char c) {
    if (f->failed || f->fd < 0) return false;
    if (f->text && c == '\n' && !put_byte(f, '\r')) return false;
    return put_byte(f, c);
}

}  // namespace

OutputFile* open_output(const char* dos_path, OutputMode mode) {
    char host[1024];
    if (!host_path(dos_path, host, sizeof host) || host[0] == '\0') return nullptr;
    struct stat st {};
    if (::lstat(host, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return nullptr;
        if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return nullptr;
        if (::unlink(host) != 0) return nullptr;
    }
    auto* f = new (std::nothrow) OutputFile;
    if (f == nullptr) return nullptr;
    do {
        f->fd = ::open(host, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (f->fd < 0 && errno == EINTR);
    if (f->fd < 0) {
        delete f;
        return nullptr;
    }
    f->text = mode == OutputMode::text;
    return f;
}

bool output_put_char(OutputFile* f, unsigned char c) {
    if (f == nullptr) return false;
    if (f->used == OUTPUT_BUFFER_SIZE) deliver_pending_break();
    return put_char(f, c);
}

std::size_t output_write(OutputFile* f, const void* data, std::size_t n) {
    if (f == nullptr) return 0;
    deliver_pending_break();
    if (f->failed || f->fd < 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!f->text) {
        std::size_t done = 0;
        while (done < n) {
            if (f->used == OUTPUT_BUFFER_SIZE && !flush_buffer(f)) return 0;
            std::size_t room = OUTPUT_BUFFER_SIZE - f->used;
            std::size_t take = n - done < room ? n - done : room;
            for (std::size_t i = 0; i < take; ++i) f->buffer[f->used + i] = bytes[done + i];
            f->used += take;
            done += take;
        }
        return n;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!put_char(f, bytes[i])) return 0;
    }
    return n;
}

bool finish_output(OutputFile* f) {
    if (f == nullptr) return false;
    // No break is let in here: the exit processing closes files too.
    if (f->fd >= 0) {
        if (!f->failed) flush_buffer(f);
        // Some file systems report a lost write only at the close.
        if (::close(f->fd) != 0) f->failed = true;
        f->fd = -1;
    }
    return !f->failed;
}

bool close_output(OutputFile* f) {
    if (f == nullptr) return false;
    bool ok = finish_output(f);
    delete f;
    return ok;
}
