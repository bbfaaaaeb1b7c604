#include "platform/unix_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/place.h"

namespace {

// The umask can only be read by setting it; it is put back at once.  The
// user and the umask are asked once: nothing in the program changes them.
int is_root = -1;
mode_t mask = 0;

void ask_user_and_umask() {
    if (is_root >= 0) return;
    is_root = ::geteuid() == 0 ? 1 : 0;
    mask = ::umask(0);
    ::umask(mask);
}

unsigned less_umask(unsigned mode) {
    ask_user_and_umask();
    if (is_root == 1) return mode;
    return mode & ~static_cast<unsigned>(mask & 0777);
}

}  // namespace

unsigned creation_umask() {
    ask_user_and_umask();
    return static_cast<unsigned>(mask & 0777);
}

bool directory_identity(const char* dos_path, unsigned start, DirectoryIdentity* identity) {
    Place place;
    struct stat st {};
    if (!find_place(dos_path, start, place) || ::fstatat(place.dir, place.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode))
        return false;
    identity->device = st.st_dev;
    identity->inode = st.st_ino;
    return true;
}

unsigned file_mode_to_apply(unsigned mode) { return less_umask(mode & 0777); }

unsigned directory_mode_to_apply(unsigned mode) { return less_umask(mode & 03777); }

bool set_directory_metadata(const char* dos_path, unsigned start, const DirectoryIdentity& identity, unsigned mode,
                            std::int64_t seconds, std::uint32_t nanoseconds) {
    const int fd = open_directory_beneath(dos_path, start);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_dev == identity.device && st.st_ino == identity.inode;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = static_cast<long>(nanoseconds);
    times[1] = times[0];
    // A mode it has already (the umask gave it) is not set again.
    ok = ok && ((st.st_mode & 07777) == (mode & 07777) || ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0) &&
         ::futimens(fd, times) == 0;
    ::close(fd);
    return ok;
}
