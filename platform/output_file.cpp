// Output files of extraction.
//
// The file is made fresh with O_EXCL | O_NOFOLLOW under a temporary name in
// the directory of its final name, found on descriptors (platform/place.h),
// so writing can never reach through a link or into a file shared by a hard
// link, and the rename that ends it replaces whatever non-directory stood
// under the name (an older file, a link, a device node) in one step.  A file
// without any write permission stands for a DOS read-only file and is not
// replaced, as on DOS.
//
// Writes are buffered.  Each write of entry data first lets a pending console
// break in, so a break ends a long extraction promptly.  The first failed
// write sticks: later writes report failure, and so does the finishing.
#include "platform/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/place.h"
#include "platform/process.h"

namespace {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 32768;

// ".devade\\" and eight letters or digits.
constexpr char TEMPORARY_PREFIX[] = ".devade\\";
constexpr unsigned TEMPORARY_LETTERS = 8;

}  // namespace

struct OutputFile {
    int fd = -1;
    int dir = -1;  // holds both names; AT_FDCWD for the current directory
    bool text = false;
    bool failed = false;
    bool finished = false;
    bool has_stamp = false;
    std::uint32_t stamp = 0;
    unsigned attributes = 0;
    char temporary[sizeof TEMPORARY_PREFIX + TEMPORARY_LETTERS];
    char name[HOST_PATH_SIZE];
    // A link instead of a file: made under the temporary name when opened,
    // it takes the entry's bytes without writing them.
    enum class Kind { file, symlink, hard_link } kind = Kind::file;
    // From the Unix metadata: given after the DOS stamp and attributes.
    bool has_exact_time = false;
    struct timespec exact_time {};
    bool has_permissions = false;
    unsigned permissions = 0;
    std::size_t used = 0;
    unsigned char buffer[OUTPUT_BUFFER_SIZE];
};

namespace {

// From malloc rather than the nothrow operator new, whose library code would
// bring the C++ runtime's exception machinery into the static module.
OutputFile* new_output_file() {
    void* memory = std::malloc(sizeof(OutputFile));
    return memory == nullptr ? nullptr : new (memory) OutputFile;
}

void delete_output_file(OutputFile* f) {
    f->~OutputFile();
    std::free(f);
}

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

// Eight letters or digits, new for each call: from the kernel's random
// source, or failing that from the time, the process and a counter.  The
// name is made with O_EXCL, so a name already taken is only tried again.
void new_temporary_name(char* name) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::uint64_t counter = 0;
    unsigned char bytes[TEMPORARY_LETTERS];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                          (++counter * 0x9E3779B97F4A7C15ull);
        for (unsigned char& b : bytes) {
            x ^= x >> 29;
            x *= 0xBF58476D1CE4E5B9ull;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    std::memcpy(name, TEMPORARY_PREFIX, sizeof TEMPORARY_PREFIX - 1);
    for (unsigned i = 0; i < TEMPORARY_LETTERS; ++i)
        name[sizeof TEMPORARY_PREFIX - 1 + i] = letters[bytes[i] % (sizeof letters - 1)];
    name[sizeof TEMPORARY_PREFIX - 1 + TEMPORARY_LETTERS] = '\0';
}

void close_descriptors(OutputFile* f) {
    if (f->fd >= 0) ::close(f->fd);
    if (f->dir >= 0) ::close(f->dir);
    f->fd = -1;
    f->dir = -1;
}

// Whether a new file or link may take the place's name: not when a
// directory or a file without write permission stands there.
bool may_take_name(const Place& place) {
    if (std::strcmp(place.leaf, ".") == 0) return false;
    struct stat st {};
    if (::fstatat(place.dir, place.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return false;
    } else if (errno != ENOENT) {
        return false;  // a name the host can't hold, for one: the rename would fail
    }
    return true;
}

// A link under a fresh temporary name beside `dos_path`; `make` makes it in
// a directory under a name, true on success (errno set otherwise).
template <typename Make>
OutputFile* open_link_beneath(const char* dos_path, unsigned start, OutputFile::Kind kind, Make make) {
    Place place;
    if (!find_place(dos_path, start, place) || !may_take_name(place)) return nullptr;
    auto* f = new_output_file();
    if (f == nullptr) return nullptr;
    std::strcpy(f->name, place.leaf);
    bool made = false;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        new_temporary_name(f->temporary);
        made = make(place.dir, f->temporary);
        if (!made && errno != EEXIST) break;
    }
    if (!made) {
        delete_output_file(f);
        return nullptr;
    }
    f->dir = place.dir;
    place.dir = -1;
    f->kind = kind;
    return f;
}

// A link takes its name; a symbolic link first gets its own time.  A rename
// between two names of one file does nothing and leaves both, so the
// temporary name is removed in any case.
bool finish_link(OutputFile* f) {
    f->finished = true;
    if (f->kind == OutputFile::Kind::symlink && f->has_exact_time) {
        struct timespec times[2] = {f->exact_time, f->exact_time};
        ::utimensat(f->dir, f->temporary, times, AT_SYMLINK_NOFOLLOW);
    }
    if (::renameat(f->dir, f->temporary, f->dir, f->name) != 0) f->failed = true;
    ::unlinkat(f->dir, f->temporary, 0);
    close_descriptors(f);
    return !f->failed;
}

}  // namespace

OutputFile* open_output_beneath(const char* dos_path, unsigned start, OutputMode mode) {
    Place place;
    if (!find_place(dos_path, start, place) || !may_take_name(place)) return nullptr;
    auto* f = new_output_file();
    if (f == nullptr) return nullptr;
    std::strcpy(f->name, place.leaf);
    for (int attempt = 0; attempt < 100 && f->fd < 0; ++attempt) {
        new_temporary_name(f->temporary);
        do {
            f->fd = ::openat(place.dir, f->temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (f->fd < 0 && errno == EINTR);
        if (f->fd < 0 && errno != EEXIST) break;
    }
    if (f->fd < 0) {
        delete_output_file(f);
        return nullptr;
    }
    f->dir = place.dir;
    place.dir = -1;
    f->text = mode == OutputMode::text;
    return f;
}

OutputFile* open_output(const char* dos_path, OutputMode mode) {
    unsigned directory_part = 0;
    for (unsigned i = 0; dos_path[i] != '\0'; ++i)
        if (dos_path[i] == '\\' || dos_path[i] == '/') directory_part = i + 1;
    return open_output_beneath(dos_path, directory_part, mode);
}

void set_output_stamp(OutputFile* f, std::uint32_t stamp) {
    if (f == nullptr) return;
    f->stamp = stamp;
    f->has_stamp = true;
}

void set_output_attributes(OutputFile* f, unsigned attributes) {
    if (f != nullptr) f->attributes = attributes;
}

OutputFile* open_symlink_beneath(const char* dos_path, unsigned start, const char* target) {
    return open_link_beneath(dos_path, start, OutputFile::Kind::symlink, [target](int dir, const char* name) {
        return ::symlinkat(target, dir, name) == 0;
    });
}

OutputFile* open_hard_link_beneath(const char* dos_path, unsigned start, const char* existing,
                                   unsigned existing_start) {
    Place source;
    if (!find_place(existing, existing_start, source) || std::strcmp(source.leaf, ".") == 0) return nullptr;
    // Without AT_SYMLINK_FOLLOW: a link to a symbolic link is one more name
    // of that link, never of what it points at.
    return open_link_beneath(dos_path, start, OutputFile::Kind::hard_link, [&source](int dir, const char* name) {
        return ::linkat(source.dir, source.leaf, dir, name, 0) == 0;
    });
}

void set_output_exact_time(OutputFile* f, std::int64_t seconds, std::uint32_t nanoseconds) {
    if (f == nullptr) return;
    f->exact_time.tv_sec = static_cast<time_t>(seconds);
    f->exact_time.tv_nsec = static_cast<long>(nanoseconds);
    f->has_exact_time = true;
}

void set_output_permissions(OutputFile* f, unsigned mode) {
    if (f == nullptr) return;
    f->permissions = mode & 0777;
    f->has_permissions = true;
}

bool output_put_char(OutputFile* f, unsigned char c) {
    if (f == nullptr) return false;
    if (f->used == OUTPUT_BUFFER_SIZE) deliver_pending_break();
    if (f->kind != OutputFile::Kind::file) return true;
    return put_char(f, c);
}

std::size_t output_write(OutputFile* f, const void* data, std::size_t n) {
    if (f == nullptr) return 0;
    deliver_pending_break();
    if (f->kind != OutputFile::Kind::file) return n;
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
    if (f->finished) return !f->failed;
    if (f->kind != OutputFile::Kind::file) return finish_link(f);
    if (f->fd < 0) return !f->failed;
    f->finished = true;
    if (!f->failed) flush_buffer(f);
    // Closing a second descriptor makes a file system that writes late (NFS)
    // write now and report a lost write, before the stamp is set: a write
    // that came after it would change the time again.
    int check = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
    if (check < 0 || ::close(check) != 0) f->failed = true;
    if (!f->failed) {
        // Failures to set the stamp or the attributes are ignored, as on DOS.
        // The stamp comes first, while a read-only file is still writable.
        if (f->has_stamp) {
            struct timespec times[2];
            times[0].tv_sec = unpack_dos_time(f->stamp);
            times[0].tv_nsec = 0;
            times[1] = times[0];
            ::futimens(f->fd, times);
        }
        struct stat st {};
        if ((f->attributes & 0x01) != 0 && ::fstat(f->fd, &st) == 0) ::fchmod(f->fd, st.st_mode & 07555);
        if (f->has_exact_time) {
            struct timespec times[2] = {f->exact_time, f->exact_time};
            ::futimens(f->fd, times);
        }
        if (f->has_permissions) ::fchmod(f->fd, f->permissions);
    }
    if (::close(f->fd) != 0) f->failed = true;
    f->fd = -1;
    if (!f->failed && ::renameat(f->dir, f->temporary, f->dir, f->name) != 0) f->failed = true;
    if (f->failed) ::unlinkat(f->dir, f->temporary, 0);
    close_descriptors(f);
    return !f->failed;
}

bool close_output(OutputFile* f) {
    if (f == nullptr) return false;
    bool ok = finish_output(f);
    delete_output_file(f);
    return ok;
}

void discard_output(OutputFile* f) {
    if (f == nullptr) return;
    if (!f->finished) ::unlinkat(f->dir, f->temporary, 0);
    close_descriptors(f);
    delete_output_file(f);
}
