/*
 * Gives one directory its final permission bits and times through a single descriptor, opened
 * without following a link, so that both changes reach the same directory.
 */
#include "platform/unix_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/place.h"

bool set_directory_metadata(const char* dos_path, unsigned start, unsigned mode, std::int64_t seconds,
                            std::uint32_t nanoseconds) {
    Place place;
    if (!find_place(dos_path, start, place) || std::strcmp(place.leaf, ".") == 0) return false;
    int fd;
    do {
        fd = ::openat(place.dir, place.leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = static_cast<long>(nanoseconds);
    times[1] = times[0];
    // The mask keeps set-id and sticky bits out; a failed fchmod leaves the times untouched.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode & 0777)) == 0 && ::futimens(fd, times) == 0;
    ::close(fd);
    return ok;
}
