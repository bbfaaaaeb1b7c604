// Links are made under a hidden name first and renamed into place, so that
// the name goes from what stood there before to the link in one step, and a
// run that ends in between leaves only the hidden name, which the exit
// processing removes.
#include "platform/unix_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"

namespace {

constexpr unsigned HOST_PATH_SIZE = 1024;

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_directory(const char* host) {
    struct stat st {};
    return ::lstat(host, &st) == 0 && S_ISDIR(st.st_mode);
}

// Tries fresh hidden names beside `dos_path` until `make` succeeds or fails
// for another reason than the name being taken.
template <typename Make>
bool make_under_temp_name(const char* dos_path, char* temp_name, unsigned size, Make make) {
    char host[HOST_PATH_SIZE];
    if (!host_path(dos_path, host, sizeof host) || is_directory(host)) return false;
    unsigned directory = 0;
    for (unsigned i = 0; dos_path[i] != '\0'; ++i)
        if (is_separator(dos_path[i]) || (i == 1 && dos_path[1] == ':')) directory = i + 1;
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int n = std::snprintf(temp_name, size, "%.*s.devade-link-%ld-%u", static_cast<int>(directory), dos_path,
                              static_cast<long>(::getpid()), ++counter);
        if (n < 0 || static_cast<unsigned>(n) >= size) return false;
        char temp_host[HOST_PATH_SIZE];
        if (!host_path(temp_name, temp_host, sizeof temp_host)) return false;
        if (make(temp_host)) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

bool make_temp_symlink(const char* dos_path, const char* target, char* temp_name, unsigned size) {
    return make_under_temp_name(dos_path, temp_name, size,
                                [target](const char* temp) { return ::symlink(target, temp) == 0; });
}

bool make_temp_hard_link(const char* dos_path, const char* existing, char* temp_name, unsigned size) {
    char existing_host[HOST_PATH_SIZE];
    if (!host_path(existing, existing_host, sizeof existing_host)) return false;
    // Without AT_SYMLINK_FOLLOW: a link never reaches through a symbolic link.
    return make_under_temp_name(dos_path, temp_name, size, [&existing_host](const char* temp) {
        return ::linkat(AT_FDCWD, existing_host, AT_FDCWD, temp, 0) == 0;
    });
}

bool move_link_into_place(const char* temp_name, const char* dos_path) {
    char temp[HOST_PATH_SIZE];
    char host[HOST_PATH_SIZE];
    if (!host_path(temp_name, temp, sizeof temp)) return false;
    bool ok = host_path(dos_path, host, sizeof host) && !is_directory(host) && ::rename(temp, host) == 0;
    // A rename between two names of one file does nothing and leaves both.
    ::unlink(temp);
    return ok;
}

bool set_permission_bits(const char* dos_path, unsigned mode) {
    char host[HOST_PATH_SIZE];
    if (!host_path(dos_path, host, sizeof host)) return false;
    int fd;
    do {
        fd = ::open(host, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
              ::fchmod(fd, static_cast<mode_t>(mode & 0777)) == 0;
    ::close(fd);
    return ok;
}

bool set_exact_time(const char* dos_path, std::int64_t seconds, std::uint32_t nanoseconds) {
    char host[HOST_PATH_SIZE];
    if (!host_path(dos_path, host, sizeof host)) return false;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = static_cast<long>(nanoseconds);
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, host, times, AT_SYMLINK_NOFOLLOW) == 0;
}
