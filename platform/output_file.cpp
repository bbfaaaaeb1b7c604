// Output files of extraction.
//
// The file is made fresh in the directory of its final name, found on
// descriptors (platform/place.h), so writing can never reach through a link
// or into a file shared by a hard link.  Where the file system can, it is
// made without a name (O_TMPFILE) and linked under its name when finished;
// a name taken meanwhile, or a file it replaces, is dealt with as below.
// Elsewhere it is made with O_EXCL | O_NOFOLLOW under a temporary name, and
// the rename that ends it replaces whatever non-directory stood under the
// name (an older file, a link, a device node) in one step.  A file without
// any write permission stands for a DOS read-only file and is not replaced,
// as on DOS.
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
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/place.h"
#include "platform/process.h"
#include "platform/unix_files.h"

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
    // The DOS path it was opened for, to find its directory again.
    char dos_path[HOST_PATH_SIZE];
    unsigned start = 0;
    // A link instead of a file: made under the temporary name when opened,
    // it takes the entry's bytes without writing them.
    enum class Kind { file, symlink, hard_link } kind = Kind::file;
    // Made without a name: `temporary` is empty until one is needed.
    bool nameless = false;
    // From the Unix metadata: given after the DOS stamp and attributes.
    bool has_exact_time = false;
    struct timespec exact_time {};
    bool has_permissions = false;
    unsigned permissions = 0;
    unsigned made_with = 0666;  // the mode the file was made with, before the umask
    std::size_t used = 0;
    unsigned char buffer[OUTPUT_BUFFER_SIZE];
};

namespace {

// From malloc rather than the nothrow operator new, whose library code would
// bring the C++ runtime's exception machinery into the static module.  One
// freed handle is kept for the next file: the allocator maps and unmaps a
// block of this size each time.
OutputFile* spare_output_file = nullptr;

OutputFile* new_output_file() {
    void* memory = spare_output_file;
    spare_output_file = nullptr;
    if (memory == nullptr) memory = std::malloc(sizeof(OutputFile));
    return memory == nullptr ? nullptr : new (memory) OutputFile;
}

void delete_output_file(OutputFile* f) {
    f->~OutputFile();
    if (spare_output_file == nullptr) {
        spare_output_file = f;
    } else {
        std::free(f);
    }
}

// Cleared when the kernel turns O_TMPFILE down as unknown, or a file made
// with it can't be given a name.
bool use_nameless = true;

// F_DUPFD_CLOEXEC called directly (the static module's C library adds an
// F_SETFD of its own).
int dup_cloexec(int fd) { return static_cast<int>(::syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 0)); }

// Writes all of a block; false when the host refuses any of it.
bool write_all(int fd, const unsigned char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, data + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            return false;  // w == 0 means no progress: treat like a full disk
        }
    }
    return true;
}

// Writes the buffered bytes; false (and the file marked failed) when the
// host refuses any of them.
bool flush_buffer(OutputFile* f) {
    if (f->used > 0 && !write_all(f->fd, f->buffer, f->used)) f->failed = true;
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
    if (f->dir >= 0) release_directory(f->dir);
    f->fd = -1;
    f->dir = -1;
}

// Whether a new file or link may take the place's name: not when a
// directory or a file without write permission stands there.  A name this
// entry has just found free is not looked at again: should it be taken
// meanwhile, the link or the rename that ends the file meets what took it.
bool may_take_name(const Place& place, const char* dos_path, unsigned start) {
    if (std::strcmp(place.leaf, ".") == 0) return false;
    if (known_absent(dos_path, start)) return true;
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
    auto* f = new_output_file();
    if (f == nullptr) return nullptr;
    f->temporary[0] = '\0';
    bool made = false;
    // A kept directory removed meanwhile lets the link fail once: then the
    // place is looked up again from the start.
    for (int round = 0; round < 2 && !made; ++round) {
        if (round > 0 && !let_go_if_removed(place.dir)) break;
        if (!find_place(dos_path, start, place) || !may_take_name(place, dos_path, start)) break;
        std::strcpy(f->name, place.leaf);
        for (int attempt = 0; attempt < 100 && !made; ++attempt) {
            new_temporary_name(f->temporary);
            made = make(place.dir, f->temporary);
            if (!made && errno != EEXIST) break;
        }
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
    // A new symbolic link is a file of its own: only a hard link can meet
    // another name of the same file, which the rename leaves in place.
    if (f->failed || f->kind == OutputFile::Kind::hard_link) ::unlinkat(f->dir, f->temporary, 0);
    close_descriptors(f);
    return !f->failed;
}

}  // namespace

namespace {

// A file without a name in the directory; -1 when the file system or the
// kernel can't make one (then never asked again for the kernel).
int open_nameless(int dir, unsigned mode) {
    if (!use_nameless) return -1;
    int fd;
    do {
        fd = ::openat(dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    // A kernel without O_TMPFILE takes it for O_DIRECTORY and fails.
    if (fd < 0 && (errno == EISDIR || errno == EINVAL)) use_nameless = false;
    return fd;
}

int open_named(int dir, char* temporary, unsigned mode) {
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        new_temporary_name(temporary);
        do {
            fd = ::openat(dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
}

}  // namespace

OutputFile* open_output_beneath(const char* dos_path, unsigned start, OutputMode mode, unsigned creation_mode) {
    Place place;
    auto* f = new_output_file();
    if (f == nullptr) return nullptr;
    f->temporary[0] = '\0';
    f->made_with = creation_mode & 0777;
    std::snprintf(f->dos_path, sizeof f->dos_path, "%s", dos_path);
    f->start = start;
    // A kept directory removed meanwhile lets the file fail once: then the
    // place is looked up again from the start.
    for (int round = 0; round < 2 && f->fd < 0; ++round) {
        if (round > 0 && !let_go_if_removed(place.dir)) break;
        if (!find_place(dos_path, start, place) || !may_take_name(place, dos_path, start)) break;
        std::strcpy(f->name, place.leaf);
        f->fd = open_nameless(place.dir, f->made_with);
        f->nameless = f->fd >= 0;
        if (f->fd < 0) f->fd = open_named(place.dir, f->temporary, f->made_with);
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
    std::size_t done = 0;
    while (done < n) {
        if (f->used == OUTPUT_BUFFER_SIZE && !flush_buffer(f)) return 0;
        const std::size_t left = n - done;
        if (!f->text) {
            // A block as large as the buffer goes out as it is.
            if (f->used == 0 && left >= OUTPUT_BUFFER_SIZE) {
                if (!write_all(f->fd, bytes + done, left)) {
                    f->failed = true;
                    return 0;
                }
                return n;
            }
            const std::size_t room = OUTPUT_BUFFER_SIZE - f->used;
            const std::size_t take = left < room ? left : room;
            std::memcpy(f->buffer + f->used, bytes + done, take);
            f->used += take;
            done += take;
            continue;
        }
        // Text: the run up to the next line feed is copied whole, and the
        // line feed becomes carriage return + line feed.
        const std::size_t room = OUTPUT_BUFFER_SIZE - f->used;
        const std::size_t span = left < room ? left : room;
        const auto* lf = static_cast<const unsigned char*>(std::memchr(bytes + done, '\n', span));
        const std::size_t run = lf != nullptr ? static_cast<std::size_t>(lf - (bytes + done)) : span;
        std::memcpy(f->buffer + f->used, bytes + done, run);
        f->used += run;
        done += run;
        if (lf != nullptr) {
            if (!put_char(f, '\n')) return 0;
            ++done;
        }
    }
    return n;
}

namespace {

// Failures to set the stamp or the attributes are ignored, as on DOS.  The
// stamp comes first, while a read-only file is still writable; the Unix
// metadata's exact time and permission bits, when given, take the place of
// the DOS stamp and read-only attribute.
void apply_metadata(OutputFile* f) {
    if (f->has_exact_time) {
        struct timespec times[2] = {f->exact_time, f->exact_time};
        ::futimens(f->fd, times);
    } else if (f->has_stamp) {
        struct timespec times[2];
        times[0].tv_sec = unpack_dos_time(f->stamp);
        times[0].tv_nsec = 0;
        times[1] = times[0];
        ::futimens(f->fd, times);
    }
    if (f->has_permissions) {
        // The bits the file was made with stand already unless the umask
        // took some of them.
        if (f->permissions != f->made_with || (f->made_with & creation_umask()) != 0) ::fchmod(f->fd, f->permissions);
    } else if ((f->attributes & 0x01) != 0) {
        struct stat st {};
        if (::fstat(f->fd, &st) == 0) ::fchmod(f->fd, st.st_mode & 07555);
    }
}

// A file made without a name gets `name` in its directory: through the
// descriptor's entry in /proc, or failing that (no /proc) through the
// descriptor itself, which the kernel allows only to a privileged process.
// 0, the error, or -1 when neither way is open here.
int link_nameless(OutputFile* f, const char* name) {
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", f->fd);
    if (::linkat(AT_FDCWD, proc, f->dir, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    if (::linkat(f->fd, "", f->dir, name, AT_EMPTY_PATH) == 0) return 0;
    return errno == ENOENT || errno == EPERM ? -1 : errno;
}

// The data of a file without a name copied into a new file with a temporary
// name, which then stands for it; false when that fails.
bool copy_to_named(OutputFile* f) {
    const int named = open_named(f->dir, f->temporary, f->made_with);
    if (named < 0) return false;
    bool ok = true;
    for (off_t at = 0;;) {
        ssize_t n = ::pread(f->fd, f->buffer, OUTPUT_BUFFER_SIZE, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!write_all(named, f->buffer, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
        at += n;
    }
    ::close(f->fd);
    f->fd = named;
    f->nameless = false;
    return ok;
}

// A kept directory removed while the file was written (a file system that
// makes a file without a name even there): its directory is found anew,
// true when that worked.
bool found_again(OutputFile* f) {
    if (!let_go_if_removed(f->dir)) return false;
    Place place;
    if (!find_place(f->dos_path, f->start, place) || std::strcmp(place.leaf, f->name) != 0) return false;
    release_directory(f->dir);
    f->dir = place.dir;
    place.dir = -1;
    return true;
}

// The finished file takes its name; false (nothing left under a temporary
// name) when it can't.
bool give_name(OutputFile* f) {
    if (f->nameless) {
        int e = link_nameless(f, f->name);
        // In a directory found anew only a free name is taken: what may
        // stand there was not looked at.
        if ((e == ENOENT || e < 0) && found_again(f)) return link_nameless(f, f->name) == 0;
        if (e == 0) return true;
        if (e == EEXIST) {
            // Something stands under the name: the file is linked under a
            // temporary name and renamed over it, as a named file is.
            for (int attempt = 0; attempt < 100; ++attempt) {
                new_temporary_name(f->temporary);
                e = link_nameless(f, f->temporary);
                if (e != EEXIST) break;
            }
            if (e != 0) {
                f->temporary[0] = '\0';
                return false;
            }
        } else if (e > 0) {
            return false;
        } else {
            // Files without a name can't be given one here: the rest of the
            // run makes them with a name.
            use_nameless = false;
            if (!copy_to_named(f)) return false;
            apply_metadata(f);
        }
    }
    return ::renameat(f->dir, f->temporary, f->dir, f->name) == 0;
}

}  // namespace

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
    // that came after it would change the time again.  A local file system
    // that takes the space at each write has nothing to report there.
    if (!f->failed && !writes_before_close(f->dir)) {
        int check = dup_cloexec(f->fd);
        if (check < 0 || ::close(check) != 0) f->failed = true;
    }
    if (!f->failed) apply_metadata(f);
    bool named = false;
    if (!f->failed) {
        named = give_name(f);
        if (!named) f->failed = true;
    }
    if (::close(f->fd) != 0 && !f->failed) {
        f->failed = true;
        if (named) ::unlinkat(f->dir, f->name, 0);
    }
    f->fd = -1;
    if (f->failed && f->temporary[0] != '\0') ::unlinkat(f->dir, f->temporary, 0);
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
    // A file without a name goes with its descriptor.
    if (!f->finished && f->temporary[0] != '\0') ::unlinkat(f->dir, f->temporary, 0);
    close_descriptors(f);
    delete_output_file(f);
}
