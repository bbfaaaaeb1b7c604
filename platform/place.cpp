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
//
// The kept descriptor is shared, not copied, with the places found through
// it: it is closed when the last of them lets it go.  While an entry is
// extracted (`hold_lookups`), and through a whole extraction run
// (`hold_lookups_for_run`), the start directory's identity and the kept
// directories' being there are looked at once, at the first lookup: nothing
// in the program changes the current directory meanwhile, and a kept
// directory removed meanwhile is let go when a creation fails in it.
#include "platform/place.h"

#include "zuk/format/dos_time.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
    if (dir >= 0) release_directory(dir);
}

namespace {

// F_DUPFD_CLOEXEC called directly: the C library of the static module
// follows it with an F_SETFD of its own for kernels that predate it.
int dup_cloexec(int fd) { return static_cast<int>(::syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 0)); }

// Descriptors held by more than one owner, with the number of owners.
struct SharedDirectory {
    int fd = -1;
    unsigned owners = 0;
};
SharedDirectory shared[8];

SharedDirectory* shared_entry(int fd) {
    for (SharedDirectory& s : shared)
        if (s.owners > 0 && s.fd == fd) return &s;
    return nullptr;
}

// One more owner of `fd` (which had one, or is in the table already); -1
// when no place for it is left (the caller then copies the descriptor).
int share_directory(int fd) {
    if (SharedDirectory* s = shared_entry(fd)) {
        ++s->owners;
        return fd;
    }
    for (SharedDirectory& s : shared) {
        if (s.owners == 0) {
            s.fd = fd;
            s.owners = 2;
            return fd;
        }
    }
    return -1;
}

}  // namespace

void release_directory(int fd) {
    if (fd < 0) return;
    if (SharedDirectory* s = shared_entry(fd)) {
        // Down to one owner, the descriptor is that owner's alone again.
        if (--s->owners == 1) {
            s->owners = 0;
            s->fd = -1;
        }
        return;
    }
    ::close(fd);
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
                               : dup_cloexec(start);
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

// With `same_mount` set, the walk is first asked to stay on the file system
// it starts on, and `*same_mount` says whether it did.
int open_beneath(int start, char* relative, bool* same_mount = nullptr) {
    if (have_openat2) {
        struct open_how how {};
        how.flags = DIRECTORY_FLAGS;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        if (same_mount != nullptr && *same_mount) how.resolve |= RESOLVE_NO_XDEV;
        long fd;
        for (;;) {
            do {
                fd = ::syscall(SYS_openat2, start, relative, &how, sizeof how);
            } while (fd < 0 && errno == EINTR);
            if (fd >= 0 || errno != EXDEV || (how.resolve & RESOLVE_NO_XDEV) == 0) break;
            // A mount point on the way: the walk once more, across it.
            how.resolve &= ~static_cast<std::uint64_t>(RESOLVE_NO_XDEV);
            *same_mount = false;
        }
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        // No openat2 here (an old kernel, or a sandbox that filters it).
        have_openat2 = false;
    }
    if (same_mount != nullptr) *same_mount = false;
    return walk_beneath(start, relative);
}

// The directories last found below a start directory, each with the
// length of the walked part that leads to it: the deepest one and those on
// its way, as far as they were walked one at a time.
constexpr unsigned KEPT_LEVELS = 48;

struct KeptDirectories {
    unsigned count = 0;
    int fd[KEPT_LEVELS];
    unsigned end[KEPT_LEVELS];     // walked[0, end[i]) leads to fd[i]; growing with i
    dev_t start_device = 0;
    ino_t start_inode = 0;
    unsigned begin = 0;            // where the walked part starts in the DOS path
    char walked[HOST_PATH_SIZE];   // host form of the deepest walked part, ending with "/"
    std::uint64_t fs_known = 0;    // the levels whose file system was asked
    std::uint64_t fs_local = 0;    // and found to report write errors at the write
};

KeptDirectories kept;

// What an entry's first lookup found out, for the lookups that follow it.
struct Held {
    bool on = false;
    bool run = false;            // what was found holds from entry to entry

    bool has_start = false;
    char start[HOST_PATH_SIZE];  // host form of the start directory's name
    struct stat start_st {};
    std::uint64_t alive = 0;     // the kept levels found still there
    bool has_absent = false;
    unsigned absent_start = 0;
    char absent[HOST_PATH_SIZE];  // a DOS path found to name nothing
};

Held held;

// Lets the kept directories from `level` on go.
void drop_levels(unsigned level) {
    while (kept.count > level) {
        const int fd = kept.fd[--kept.count];
        const std::uint64_t bit = std::uint64_t{1} << kept.count;
        held.alive &= ~bit;
        kept.fs_known &= ~bit;
        kept.fs_local &= ~bit;
        release_directory(fd);
    }
}

}  // namespace

void forget_kept_directory() {
    drop_levels(0);
    held.on = false;
    held.run = false;
    held.has_start = false;
    held.alive = 0;
    held.has_absent = false;
}

void hold_lookups(bool on) {
    held.on = on || held.run;
    if (!held.run) {
        held.has_start = false;
        held.alive = 0;
    }
    held.has_absent = false;
}

void hold_lookups_for_run() {
    held.run = true;
    held.on = true;
}

bool let_go_if_removed(int dir) {
    unsigned level = 0;
    while (level < kept.count && (dir < 0 || kept.fd[level] != dir)) ++level;
    if (level == kept.count) return false;
    struct stat own {};
    if (::fstat(dir, &own) != 0 || own.st_nlink > 0) return false;
    // The directories on its way may have gone with it: each is looked at
    // again at the next lookup.
    drop_levels(level);
    held.alive = 0;
    held.has_absent = false;  // it was absent from the removed directory
    return true;
}

void note_absent(const char* dos_path, unsigned start) {
    held.has_absent = held.on && std::strlen(dos_path) < HOST_PATH_SIZE;
    if (!held.has_absent) return;
    std::strcpy(held.absent, dos_path);
    held.absent_start = start;
}

bool known_absent(const char* dos_path, unsigned start) {
    return held.on && held.has_absent && held.absent_start == start && std::strcmp(held.absent, dos_path) == 0;
}

// File systems whose close(2) writes nothing: a write error shows at the
// write itself (space is taken when the data is written, as ext4's delayed
// allocation reserves it).
bool writes_before_close(int dir) {
    unsigned level = 0;
    while (level < kept.count && (dir < 0 || kept.fd[level] != dir)) ++level;
    if (level == kept.count) return false;
    const std::uint64_t bit = std::uint64_t{1} << level;
    if ((kept.fs_known & bit) == 0) {
        struct statfs fs {};
        if (::fstatfs(dir, &fs) == 0) {
            switch (static_cast<unsigned long>(fs.f_type)) {
            case 0xEF53:      // ext2, ext3, ext4
            case 0x58465342:  // XFS
            case 0x9123683E:  // Btrfs
            case 0x01021994:  // tmpfs
                kept.fs_local |= bit;
                break;
            default:
                break;
            }
        }
        kept.fs_known |= bit;
    }
    return (kept.fs_local & bit) != 0;
}

namespace {

// The start directory's device and inode, by name (a link to a directory
// counts as that directory, as the user chose it).
bool start_identity(const char* host_start, struct stat& st) {
    const char* name = host_start[0] != '\0' ? host_start : ".";
    if (held.on && held.has_start && std::strcmp(held.start, name) == 0) {
        st = held.start_st;
        return true;
    }
    if (::stat(name, &st) != 0) return false;
    if (held.on) {
        std::strcpy(held.start, name);
        held.start_st = st;
        held.has_start = true;
    }
    return true;
}

// Directories kept beneath another start are let go: a removed start's
// inode may come back as a new directory's.
bool is_kept_start(const struct stat& st, unsigned begin) {
    if (kept.count == 0) return false;
    if (kept.start_device == st.st_dev && kept.start_inode == st.st_ino && kept.begin == begin) return true;
    drop_levels(0);
    return false;
}

// The deepest kept directory whose walked part begins `host` (n characters,
// the host form of a path's directories below the start) and is still
// there, or -1.  One removed meanwhile (nothing can be made in it) is let
// go with those below it.  What follows the kept part must not hold "..":
// it could climb out of it, which the walk from the start would allow as
// long as it stays beneath.
int kept_level(const char* host, unsigned n) {
    for (int level = static_cast<int>(kept.count) - 1; level >= 0; --level) {
        const unsigned end = kept.end[level];
        if (end > n || std::memcmp(host, kept.walked, end) != 0) continue;
        if (std::strstr(host + end, "..") != nullptr) return -1;
        const std::uint64_t bit = std::uint64_t{1} << level;
        if (held.on && (held.alive & bit) != 0) return level;
        struct stat own {};
        if (::fstat(kept.fd[level], &own) == 0 && own.st_nlink > 0) {
            if (held.on) held.alive |= bit;
            return level;
        }
        drop_levels(static_cast<unsigned>(level));
    }
    return -1;
}

// One more owner of a kept directory's descriptor, or a copy of it.
int share_or_copy(int fd) { return share_directory(fd) >= 0 ? fd : dup_cloexec(fd); }

// `fd`, the directory `host` (n characters) leads to, kept below the
// levels up to `level` (-1: the start).  With every level taken, it takes
// the deepest one's place: the levels only need to lie on one another's
// way.  A directory just found is there.
bool keep_level(int fd, int level, const char* host, unsigned n) {
    drop_levels(static_cast<unsigned>(level + 1));
    if (kept.count == KEPT_LEVELS) drop_levels(KEPT_LEVELS - 1);
    std::memcpy(kept.walked, host, n);
    kept.walked[n] = '\0';
    if (held.on) held.alive |= std::uint64_t{1} << kept.count;
    kept.fd[kept.count] = fd;
    kept.end[kept.count] = n;
    ++kept.count;
    return true;
}

// The walk from a directory (`from`, the kept level `level` or the start
// at -1) through the components of host[at, n), one at a time, each
// directory on the way kept for the paths that follow.  Returns the
// descriptor of the last, owned by the caller, or -1 (errno set).
int walk_keeping(int from, int level, char* host, unsigned at, unsigned n) {
    int dir = from;
    bool dir_kept = level >= 0;
    int owned = -1;  // the descriptor of `dir` when it was made here and not kept
    while (at < n) {
        while (at < n && host[at] == '/') ++at;  // an empty component names the same directory
        if (at >= n) break;
        unsigned end = at;
        while (end < n && host[end] != '/') ++end;
        if (end - at == 1 && host[at] == '.') {
            at = end;
            continue;
        }
        const char saved = host[end + 1];
        host[end + 1] = '\0';
        // A directory on the file system of a kept one whose kind is known
        // is of that kind too.
        const std::uint64_t from_bit = level >= 0 ? std::uint64_t{1} << level : 0;
        bool same_mount = dir_kept && (kept.fs_known & from_bit) != 0;
        const bool local = (kept.fs_local & from_bit) != 0;
        const int next = open_beneath(dir, host + at, &same_mount);
        host[end + 1] = saved;
        const int error = errno;
        if (owned >= 0) ::close(owned);
        owned = -1;
        if (next < 0) {
            errno = error;
            return -1;
        }
        dir = next;
        dir_kept = keep_level(next, level, host, end + 1);
        if (dir_kept) {
            level = static_cast<int>(kept.count) - 1;
            if (same_mount) {
                kept.fs_known |= std::uint64_t{1} << level;
                if (local) kept.fs_local |= std::uint64_t{1} << level;
            }
        } else {
            owned = next;
        }
        at = end + 1;
    }
    if (owned >= 0) return owned;
    if (dir_kept && dir != from) return share_or_copy(dir);
    // Nothing below `from` was named: the same directory once more.
    if (level >= 0) return share_or_copy(from);
    return from == AT_FDCWD ? open_retrying(AT_FDCWD, ".", DIRECTORY_FLAGS) : dup_cloexec(from);
}

// The path's part below its first `start` characters as a host path
// relative to the start (separators made '/'), and the start itself as a
// host path; false when the start can't be one.  `length` is the path's,
// below HOST_PATH_SIZE.
bool split_at_start(const char* dos_path, unsigned start, unsigned length, char* host, char* host_start) {
    unsigned n = 0;
    for (unsigned i = start; i < length; ++i) host[n++] = dos_path[i] == '\\' ? '/' : dos_path[i];
    host[n] = '\0';
    char text[HOST_PATH_SIZE];
    std::memcpy(text, dos_path, start);
    text[start] = '\0';
    return host_path(text, host_start, HOST_PATH_SIZE);
}

}  // namespace

unsigned walked_length(const char* dos_path, unsigned start) {
    if (kept.count == 0) return 0;
    const unsigned length = static_cast<unsigned>(std::strlen(dos_path));
    if (length >= HOST_PATH_SIZE || start > length || kept.begin != start) return 0;
    char host[HOST_PATH_SIZE];
    char host_start[HOST_PATH_SIZE];
    struct stat st {};
    if (!split_at_start(dos_path, start, length, host, host_start) || !start_identity(host_start, st) ||
        !is_kept_start(st, start))
        return 0;
    // Only whole kept parts count, never one that a ".." follows.
    const int level = kept_level(host, length - start);
    return level < 0 ? 0 : start + kept.end[level];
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
    int fd = AT_FDCWD;

    // The directories between the start and the last component.
    if (start_end < leaf_at) {
        char host[HOST_PATH_SIZE];
        unsigned n = 0;
        for (unsigned i = start_end; i < leaf_at; ++i) host[n++] = dos_path[i] == '\\' ? '/' : dos_path[i];
        host[n] = '\0';
        struct stat start_st {};
        const bool known_start = start_identity(host_start, start_st);
        const int level = known_start && is_kept_start(start_st, start_end) ? kept_level(host, n) : -1;
        int below;
        if (level >= 0) {
            // Only the part below the kept directory is walked; the start
            // itself is not opened.
            unsigned at = kept.end[level];
            while (at < n && host[at] == '/') ++at;
            below = at == n ? share_or_copy(kept.fd[level])
                            : walk_keeping(kept.fd[level], level, host, kept.end[level], n);
        } else {
            // The current directory needs no descriptor of its own.
            if (host_start[0] != '\0') {
                fd = open_retrying(AT_FDCWD, host_start, DIRECTORY_FLAGS);
                if (fd < 0) return false;
            }
            if (known_start) {
                drop_levels(0);
                kept.start_device = start_st.st_dev;
                kept.start_inode = start_st.st_ino;
                kept.begin = start_end;
            }
            if (!known_start) {
                below = open_beneath(fd, host);
            } else if (std::strstr(host, "..") != nullptr) {
                // A ".." that stays beneath the start is walked whole, and
                // only where it led is kept.
                below = open_beneath(fd, host);
                if (below >= 0 && keep_level(below, -1, host, n)) below = share_or_copy(below);
            } else {
                below = walk_keeping(fd, -1, host, 0, n);
            }
            int saved = errno;
            if (fd >= 0) ::close(fd);
            errno = saved;
        }
        if (below < 0) return false;
        fd = below;
    } else if (host_start[0] != '\0') {
        fd = open_retrying(AT_FDCWD, host_start, DIRECTORY_FLAGS);
        if (fd < 0) return false;
    }
    if (place.dir >= 0) release_directory(place.dir);
    place.dir = fd;
    return true;
}

int open_directory_beneath(const char* dos_path, unsigned start) {
    const unsigned length = static_cast<unsigned>(std::strlen(dos_path));
    const unsigned drive = length >= 2 && dos_path[1] == ':' ? 2 : 0;
    if (start < drive) start = drive;
    unsigned leaf_at = drive;
    for (unsigned i = drive; i < length; ++i)
        if (is_separator(dos_path[i])) leaf_at = i + 1;
    const bool plain = length < HOST_PATH_SIZE && start <= leaf_at && leaf_at < length &&
                       std::strcmp(dos_path + leaf_at, "..") != 0 && std::strcmp(dos_path + leaf_at, ".") != 0;
    if (have_openat2 && plain) {
        // The whole path below the start in one walk, from the deepest kept
        // directory on its way: the kernel refuses a link anywhere on it,
        // the last component included.
        char host[HOST_PATH_SIZE];
        char host_start[HOST_PATH_SIZE];
        if (!split_at_start(dos_path, start, length, host, host_start)) return -1;
        struct stat start_st {};
        const int level = start_identity(host_start, start_st) && is_kept_start(start_st, start)
                              ? kept_level(host, leaf_at - start)
                              : -1;
        int from = AT_FDCWD;
        if (level >= 0) {
            from = kept.fd[level];
        } else if (host_start[0] != '\0') {
            from = open_retrying(AT_FDCWD, host_start, DIRECTORY_FLAGS);
            if (from < 0) return -1;
        }
        struct open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const char* rest = host + (level >= 0 ? kept.end[level] : 0);
        while (*rest == '/') ++rest;
        long fd;
        do {
            fd = ::syscall(SYS_openat2, from, rest, &how, sizeof how);
        } while (fd < 0 && errno == EINTR);
        const int error = errno;
        if (level < 0 && from >= 0) ::close(from);
        errno = error;
        if (fd >= 0 || (error != ENOSYS && error != EPERM)) return static_cast<int>(fd);
        have_openat2 = false;
    }
    Place place;
    if (!find_place(dos_path, start, place)) return -1;
    if (std::strcmp(place.leaf, ".") == 0) {
        errno = EXDEV;
        return -1;
    }
    return open_retrying(place.dir, place.leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
