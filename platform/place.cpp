// Where a DOS path lands: the start directory by name, the rest beneath it.
//
// The kernel's openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS does the
// walk below the start in one call.  Kernels without it get the same walk
// done here, one component at a time with O_NOFOLLOW from the descriptor of
// the directory before.
//
// Entries come in the order of their paths, so most of them go to the
// directory of the entry before or below it: the descriptor of the
// directory last found is kept, and a path that starts with that
// directory's is walked from it, only through the part that differs.  The
// kept descriptor was opened beneath the start like any other; should a
// directory on its way be renamed or swapped for a link afterwards, it still
// names the directory it was opened on, so what is made beneath it stays
// beneath the start.  It serves only the same start directory (compared by
// device and inode, so a different current directory is never mistaken for
// it).
#include "platform/place.h"

#include "zuk/format/dos_time.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using zuk::format::broken_down_time;
using zuk::format::dos_time_clamped;
using zuk::format::dos_time_fields;

bool host_path(const char* dos_path, char* dst, unsigned size) {
    if (size == 0) return false;
    unsigned out = 0;
    auto put = [&](char c) {
        if (out + 1 >= size) return false;
        dst[out++] = c;
        return true;
    };
    const char* p = dos_path;
    // "C:" is the current directory: "C:" alone is ".", "C:\\X" and "C:X"
    // are both "./X".
    if (p[0] != '\0' && p[1] == ':') {
        p += 2;
        if (!put('.')) return false;
        if (*p != '\0' && *p != '\\' && *p != '/' && !put('/')) return false;
    }
    for (; *p != '\0'; ++p) {
        if (!put(*p == '\\' ? '/' : *p)) {
            dst[out] = '\0';
            return false;
        }
    }
    dst[out] = '\0';
    return true;
}

Place::~Place() {
    if (dir >= 0) ::close(dir);
}

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

constexpr int DIRECTORY_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

int open_retrying(int dir, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dir, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The walk done by hand: each component opened from the one before without
// following a link; "." stays, ".." would climb and is refused.
int walk_beneath(int start, char* relative) {
    int fd = start == AT_FDCWD ? open_retrying(AT_FDCWD, ".", DIRECTORY_FLAGS)
                               : ::fcntl(start, F_DUPFD_CLOEXEC, 0);
    for (char* component = relative; fd >= 0 && *component != '\0';) {
        char* end = component;
        while (*end != '\0' && *end != '/') ++end;
        const bool last = *end == '\0';
        *end = '\0';
        if (std::strcmp(component, "..") == 0) {
            ::close(fd);
            errno = EXDEV;
            return -1;
        }
        if (*component != '\0' && std::strcmp(component, ".") != 0) {
            int next = open_retrying(fd, component, DIRECTORY_FLAGS | O_NOFOLLOW);
            struct stat st {};
            if (next >= 0 && (::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode))) {
                ::close(next);
                next = -1;
                errno = ELOOP;
            }
            int saved = errno;
            ::close(fd);
            errno = saved;
            fd = next;
        }
        if (last) break;
        *end = '/';
        component = end + 1;
    }
    return fd;
}

bool have_openat2 = true;

int open_beneath(int start, char* relative) {
    if (have_openat2) {
        struct open_how how {};
        how.flags = DIRECTORY_FLAGS;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd;
        do {
            fd = ::syscall(SYS_openat2, start, relative, &how, sizeof how);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        // No openat2 here (an old kernel, or a sandbox that filters it).
        have_openat2 = false;
    }
    return walk_beneath(start, relative);
}

// The directory last found below a start directory.
struct KeptDirectory {
    int fd = -1;
    dev_t start_device = 0;
    ino_t start_inode = 0;
    unsigned begin = 0;            // where the walked part starts in the DOS path
    char walked[HOST_PATH_SIZE];   // host form of the walked part, ending with "/"
    unsigned walked_length = 0;
};

KeptDirectory kept;

}  // namespace

void forget_kept_directory() {
    if (kept.fd >= 0) ::close(kept.fd);
    kept.fd = -1;
    kept.walked_length = 0;
}

namespace {

bool start_identity(int fd, const char* host_start, struct stat& st) {
    if (fd >= 0) return ::fstat(fd, &st) == 0;
    return ::stat(host_start[0] != '\0' ? host_start : ".", &st) == 0;
}

// A kept directory that was removed meanwhile (nothing can be made in it)
// is let go, and so is one kept beneath another start: a removed start's
// inode may come back as a new directory's.
bool is_kept_start(const struct stat& st, unsigned begin) {
    if (kept.fd < 0 || kept.start_device != st.st_dev || kept.start_inode != st.st_ino || kept.begin != begin)
        return false;
    struct stat own {};
    if (::fstat(kept.fd, &own) == 0 && own.st_nlink > 0) return true;
    forget_kept_directory();
    return false;
}

void keep_directory(int fd, const struct stat& start, unsigned begin, const char* walked, unsigned length) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept.fd >= 0) ::close(kept.fd);
    kept.fd = copy;
    if (copy < 0) return;
    kept.start_device = start.st_dev;
    kept.start_inode = start.st_ino;
    kept.begin = begin;
    std::memcpy(kept.walked, walked, length);
    kept.walked[length] = '\0';
    kept.walked_length = length;
}

}  // namespace

unsigned walked_length(const char* dos_path, unsigned start) {
    if (kept.fd < 0) return 0;
    const unsigned length = static_cast<unsigned>(std::strlen(dos_path));
    if (length >= HOST_PATH_SIZE || start > length || kept.begin != start) return 0;
    for (unsigned i = 0; i < kept.walked_length; ++i) {
        const char c = dos_path[start + i] == '\\' ? '/' : dos_path[start + i];
        if (c != kept.walked[i]) return 0;
    }
    char text[HOST_PATH_SIZE];
    std::memcpy(text, dos_path, start);
    text[start] = '\0';
    char host[HOST_PATH_SIZE];
    struct stat st {};
    if (!host_path(text, host, sizeof host) || !start_identity(-1, host, st) || !is_kept_start(st, start)) return 0;
    return start + kept.walked_length;
}

void walk_without_openat2(bool on) { have_openat2 = !on; }

bool find_place(const char* dos_path, unsigned start, Place& place) {
    const unsigned length = static_cast<unsigned>(std::strlen(dos_path));
    if (length >= HOST_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return false;
    }
    const unsigned drive = dos_path[0] != '\0' && dos_path[1] == ':' ? 2 : 0;
    if (start < drive) start = drive;
    if (start > length) start = length;
    unsigned leaf_at = drive;
    for (unsigned i = drive; i < length; ++i)
        if (is_separator(dos_path[i])) leaf_at = i + 1;
    std::strcpy(place.leaf, leaf_at < length ? dos_path + leaf_at : ".");
    if (std::strcmp(place.leaf, "..") == 0) {
        errno = EXDEV;
        return false;
    }
    place.leaf_in_start = leaf_at < start;

    // The start directory: the path's first `start` characters, or fewer
    // when the last component already lies inside them.
    const unsigned start_end = start < leaf_at ? start : leaf_at;
    char text[HOST_PATH_SIZE];
    std::memcpy(text, dos_path, start_end);
    text[start_end] = '\0';
    char host_start[HOST_PATH_SIZE];
    if (!host_path(text, host_start, sizeof host_start)) return false;
    // The current directory needs no descriptor of its own.
    int fd = host_start[0] != '\0' ? open_retrying(AT_FDCWD, host_start, DIRECTORY_FLAGS) : AT_FDCWD;
    if (fd < 0 && fd != AT_FDCWD) return false;

    // The directories between the start and the last component.
    if (start_end < leaf_at) {
        char host[HOST_PATH_SIZE];
        unsigned n = 0;
        for (unsigned i = start_end; i < leaf_at; ++i) host[n++] = dos_path[i] == '\\' ? '/' : dos_path[i];
        host[n] = '\0';
        struct stat start_st {};
        const bool known_start = start_identity(fd, host_start, start_st);
        int below;
        bool is_kept = false;
        // A ".." below the kept directory could climb out of it, which the
        // walk from the start would allow as long as it stays beneath.
        if (known_start && is_kept_start(start_st, start_end) && n >= kept.walked_length &&
            std::memcmp(host, kept.walked, kept.walked_length) == 0 &&
            std::strstr(host + kept.walked_length, "..") == nullptr) {
            // Only the part below the kept directory is walked.
            char* rest = host + kept.walked_length;
            while (*rest == '/') ++rest;  // an empty component names the same directory
            is_kept = *rest == '\0';
            below = is_kept ? ::fcntl(kept.fd, F_DUPFD_CLOEXEC, 0) : open_beneath(kept.fd, rest);
        } else {
            below = open_beneath(fd, host);
        }
        if (below >= 0 && known_start && !is_kept) keep_directory(below, start_st, start_end, host, n);
        int saved = errno;
        if (fd >= 0) ::close(fd);
        errno = saved;
        if (below < 0) return false;
        fd = below;
    }
    if (place.dir >= 0) ::close(place.dir);
    place.dir = fd;
    return true;
}

// Packed DOS date and time (zuk/format/dos_time.h) from and to the host's
// local time.  Times before 1980 or after 2107 can't be packed and are held
// at the nearest end of the range.
std::uint32_t pack_dos_time(std::time_t t) {
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return dos_time_clamped(dos_time_fields(tm)).stamp;
}

// Fields out of range (a month of 0 or 13, 31 February) are carried into the
// neighbouring unit by mktime, as a date on DOS would be taken literally.
std::time_t unpack_dos_time(std::uint32_t stamp) {
    std::tm tm = broken_down_time(dos_time_fields(stamp));
    return std::mktime(&tm);
}
