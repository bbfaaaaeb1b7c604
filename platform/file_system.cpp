// Files and directories by name, as the DOS services offer them.
//
// Every name given here is a DOS path.  On the way to the host "\\" becomes
// "/", and a leading drive prefix ("C:") stands for the current directory.
// Nothing here follows a symbolic link in the last component of a name to
// read or change a file: the archive format can't make links, so a link
// found where an extracted file goes was not made by us, and we neither read
// its target's stamp nor change its target's time or permissions.  Only the
// directory lookup of `find_first` passes through a link to a directory.
#include "platform/file_system.h"

#include "archive/format.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// Host paths are at most a DOS path of 511 characters grown by one "/".
constexpr unsigned HOST_PATH_SIZE = 1024;

struct HostName {
    char text[HOST_PATH_SIZE];
    bool ok;
    explicit HostName(const char* dos_path) : ok(host_path(dos_path, text, sizeof text)) {}
};

// Opens an existing name without following a link in its last component and
// without waiting on a FIFO; -1 when that fails.
int open_existing(const char* host, int access) {
    int fd;
    do {
        fd = ::open(host, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Packed DOS date and time (archive/format.h) from and to the host's
// local time.  Times before 1980 or after 2107 can't be packed and are held
// at the nearest end of the range.
std::uint32_t pack_dos_time(std::time_t t) {
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return dos_time_clamped({tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                             static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                             static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec)})
        .stamp;
}

// Fields out of range (a month of 0 or 13, 31 February) are carried into the
// neighbouring unit by mktime, as a date on DOS would be taken literally.
std::time_t unpack_dos_time(std::uint32_t stamp) {
    const DosDateTime fields = dos_time_fields(stamp);
    struct tm tm {};
    tm.tm_year = fields.year - 1900;
    tm.tm_mon = static_cast<int>(fields.month) - 1;
    tm.tm_mday = static_cast<int>(fields.day);
    tm.tm_hour = static_cast<int>(fields.hour);
    tm.tm_min = static_cast<int>(fields.minute);
    tm.tm_sec = static_cast<int>(fields.second);
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

bool path_exists(const char* dos_path) {
    HostName host(dos_path);
    struct stat st {};
    return host.ok && ::lstat(host.text, &st) == 0;
}

bool find_first(const char* dos_path, unsigned* attributes) {
    HostName host(dos_path);
    struct stat st {};
    if (!host.ok || ::lstat(host.text, &st) != 0) return false;
    // A link that leads to a directory is a directory to pass through: the
    // target directory the user names may well be one.  Links below the
    // target are refused by extraction before any directory is looked up,
    // and a dangling link, or one to a file, is in the way like a file.
    struct stat followed {};
    if (S_ISLNK(st.st_mode) && ::stat(host.text, &followed) == 0 && S_ISDIR(followed.st_mode)) st = followed;
    unsigned attr = S_ISDIR(st.st_mode) ? ATTR_DIRECTORY : ATTR_ARCHIVE;
    if ((st.st_mode & 0222) == 0) attr |= ATTR_READ_ONLY;
    if (attributes != nullptr) *attributes = attr;
    return true;
}

bool make_directory(const char* dos_path) {
    HostName host(dos_path);
    return host.ok && ::mkdir(host.text, 0777) == 0;
}

bool delete_file(const char* dos_path) {
    HostName host(dos_path);
    // unlink never removes a directory, so a name that turned out to be one
    // is left alone.
    return host.ok && ::unlink(host.text) == 0;
}

bool get_stamp(const char* dos_path, std::uint32_t* stamp) {
    HostName host(dos_path);
    if (!host.ok) return false;
    int fd = open_existing(host.text, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);  // DOS can't open a directory
    ::close(fd);
    if (ok && stamp != nullptr) *stamp = pack_dos_time(st.st_mtime);
    return ok;
}

bool set_stamp(const char* dos_path, std::uint32_t stamp) {
    HostName host(dos_path);
    if (!host.ok) return false;
    // Opened for update, as DOS needs a handle to set a date; a directory
    // fails here, which is what callers expect.
    int fd = open_existing(host.text, O_RDWR);
    if (fd < 0) return false;
    struct timespec times[2];
    times[0].tv_sec = unpack_dos_time(stamp);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    bool ok = ::futimens(fd, times) == 0;
    ::close(fd);
    return ok;
}

bool set_attributes(const char* dos_path, unsigned attributes) {
    HostName host(dos_path);
    if (!host.ok) return false;
    int fd = open_existing(host.text, O_RDONLY);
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
    char prefix[HOST_PATH_SIZE];
    for (unsigned p = 0; dos_path[p] != '\0' && p + 1 < sizeof prefix; ++p) {
        prefix[p] = dos_path[p];
        // Both separators count: the host takes "/" as one whatever the archive meant.
        if ((dos_path[p] != '\\' && dos_path[p] != '/') || p <= from) continue;
        prefix[p] = '\0';
        HostName host(prefix);
        struct stat st {};
        if (host.ok && ::lstat(host.text, &st) == 0 && S_ISLNK(st.st_mode)) return true;
        prefix[p] = dos_path[p];
    }
    return false;
}
