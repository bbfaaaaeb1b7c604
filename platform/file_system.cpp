// Files and directories by name, as the DOS services offer them.
//
// Nothing here follows a symbolic link in the last component of a name to
// read or change a file: a link found where an extracted file goes points
// wherever its maker chose (another program, or an archive's own symbolic
// link entry), and we neither read its target's stamp nor change its
// target's time or permissions.  Only `find_first` passes through a link to
// a directory, and only inside the name of the start directory, which the
// user chose.
#include "platform/file_system.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens an existing file without following a link in its last component and
// without waiting on a FIFO; -1 when that fails.
int open_existing(const Place& place, int access) {
    int fd;
    do {
        fd = ::openat(place.dir, place.leaf, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool path_exists(const char* dos_path, unsigned start) {
    Place place;
    struct stat st {};
    if (!find_place(dos_path, start, place)) return false;
    if (::fstatat(place.dir, place.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) note_absent(dos_path, start);
    return false;
}

bool find_first(const char* dos_path, unsigned start, unsigned* attributes) {
    // A name this entry has just found free is not looked at again.
    if (known_absent(dos_path, start)) return false;
    Place place;
    struct stat st {};
    if (!find_place(dos_path, start, place) || ::fstatat(place.dir, place.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // The target directory the user names may well be a link to a directory;
    // below it a link is in the way like a file.
    struct stat followed {};
    if (S_ISLNK(st.st_mode) && place.leaf_in_start && ::fstatat(place.dir, place.leaf, &followed, 0) == 0 &&
        S_ISDIR(followed.st_mode))
        st = followed;
    unsigned attr = S_ISDIR(st.st_mode) ? ATTR_DIRECTORY : ATTR_ARCHIVE;
    if ((st.st_mode & 0222) == 0) attr |= ATTR_READ_ONLY;
    if (attributes != nullptr) *attributes = attr;
    return true;
}

bool directories_exist(const char* dos_path, unsigned start) {
    Place place;
    return find_place(dos_path, start, place);
}

bool make_directory(const char* dos_path, unsigned start) {
    Place place;
    if (!find_place(dos_path, start, place)) return false;
    if (::mkdirat(place.dir, place.leaf, 0777) == 0) return true;
    // A kept directory removed meanwhile: once more from the start.
    int error = errno;
    if (error == ENOENT && let_go_if_removed(place.dir)) {
        if (find_place(dos_path, start, place) && ::mkdirat(place.dir, place.leaf, 0777) == 0) return true;
        error = errno;
    }
    errno = error;
    return false;
}

bool get_stamp(const char* dos_path, unsigned start, std::uint32_t* stamp) {
    Place place;
    if (!find_place(dos_path, start, place)) return false;
    int fd = open_existing(place, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);  // DOS can't open a directory
    ::close(fd);
    if (ok && stamp != nullptr) *stamp = pack_dos_time(st.st_mtime);
    return ok;
}

bool set_stamp(const char* dos_path, unsigned start, std::uint32_t stamp) {
    Place place;
    if (!find_place(dos_path, start, place)) return false;
    // Opened for update, as DOS needs a handle to set a date; a directory
    // fails here, which is what callers expect.
    int fd = open_existing(place, O_RDWR);
    if (fd < 0) return false;
    struct timespec times[2];
    times[0].tv_sec = unpack_dos_time(stamp);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    bool ok = ::futimens(fd, times) == 0;
    ::close(fd);
    return ok;
}

bool set_attributes(const char* dos_path, unsigned start, unsigned attributes) {
    // Only read-only has an effect: without it nothing is opened.
    if ((attributes & ATTR_READ_ONLY) == 0) return path_exists(dos_path, start);
    Place place;
    if (!find_place(dos_path, start, place)) return false;
    int fd = open_existing(place, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // Read-only takes the write permission away from a file.  A directory
    // keeps its permissions: DOS lets files be made in a read-only directory,
    // and so must we for the entries that follow it.
    if (ok && (attributes & ATTR_READ_ONLY) != 0 && S_ISREG(st.st_mode)) {
        ok = ::fchmod(fd, st.st_mode & 07555) == 0;
    }
    ::close(fd);
    return ok;
}

bool passes_through_link(const char* dos_path, unsigned from) {
    // Only a check, so that a link met on the way is reported as such; the
    // writing itself never passes through one (see find_place).
    // The walk itself answers first: one that gets through, or stops at a
    // directory that is missing (nothing below it can be there), met no
    // link.  Only a walk that met something else looks at the names one by
    // one, so that a link is told from a file in the way.
    {
        Place place;
        if (find_place(dos_path, from, place) || errno == ENOENT) return false;
    }
    // The directories that the last walk went through beneath the same start
    // were no links then; the walk from them checks again what follows.
    const unsigned walked = walked_length(dos_path, from);
    char prefix[HOST_PATH_SIZE];
    for (unsigned p = 0; dos_path[p] != '\0' && p + 1 < sizeof prefix; ++p) {
        prefix[p] = dos_path[p];
        // Both separators count: the host takes "/" as one whatever the archive meant.
        if ((dos_path[p] != '\\' && dos_path[p] != '/') || p <= from || p < walked) continue;
        prefix[p] = '\0';
        char host[HOST_PATH_SIZE];
        struct stat st {};
        if (host_path(prefix, host, sizeof host) && ::lstat(host, &st) == 0 && S_ISLNK(st.st_mode)) return true;
        prefix[p] = dos_path[p];
    }
    return false;
}
