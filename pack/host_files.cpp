// POSIX calls behind host_files.h.
#include "pack/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pack/messages.h"

namespace pack {

namespace {

// Shared by the path and the descriptor lookups. The symlink kind can only come from a call that
// did not follow the link, since stat describes the target instead.
void fill_info(const struct stat& st, FileInfo* info) {
    if (S_ISREG(st.st_mode))
        info->kind = FileKind::regular;
    else if (S_ISDIR(st.st_mode))
        info->kind = FileKind::directory;
    else if (S_ISLNK(st.st_mode))
        info->kind = FileKind::symlink;
    else
        info->kind = FileKind::other;
    info->size = static_cast<std::uint64_t>(st.st_size);
    info->mtime = static_cast<std::int64_t>(st.st_mtime);
    info->mtime_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    // The mask drops the file type bits: 0100644 becomes 0644, which fits 16 bits.
    info->mode = static_cast<std::uint16_t>(st.st_mode & 07777);
    info->links = static_cast<std::uint64_t>(st.st_nlink);
    info->owner_writable = (st.st_mode & S_IWUSR) != 0;
    info->device = static_cast<std::uint64_t>(st.st_dev);
    info->inode = static_cast<std::uint64_t>(st.st_ino);
}

// Reads everything from `fd`, failing once more than `limit` bytes came.
// Returns 0 or an errno; EFBIG when the limit was passed.
int read_all(int fd, std::uint64_t limit, std::size_t hint, Bytes* out) {
    out->clear();
    out->reserve(hint);
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        // Checked before the piece is added, so `out` never holds more than `limit` bytes. With a
        // limit of 10 and 8 bytes held, 2 more are accepted and 3 give EFBIG.
        if (out->size() + static_cast<std::size_t>(n) > limit) return EFBIG;
        out->insert(out->end(), buffer, buffer + n);
    }
}

}  // namespace

int file_info(const std::string& path, bool follow, FileInfo* info) {
    struct stat st {};
    const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return errno;
    fill_info(st, info);
    return 0;
}

int file_info_at(int dir_fd, const std::string& name, FileInfo* info) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    fill_info(st, info);
    return 0;
}

std::string file_error_text(int error) {
    // ERR_REPLACED is negative and so can't collide with an errno value, but the system has no
    // text for it.
    if (error == ERR_REPLACED) return "it is not what was there when the files were listed (replaced meanwhile)";
    return system_error_text(error);
}

namespace {

// Whether the open descriptor is the directory or file listed as
// `device`/`inode` (and of the same type).
bool is_listed(int fd, std::uint64_t device, std::uint64_t inode, mode_t type) {
    // Asks the descriptor, not the name, so the answer holds for what will really be used. Inode
    // numbers repeat across file systems, so the device must match too. A failed fstat counts as
    // not listed.
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type &&
           static_cast<std::uint64_t>(st.st_dev) == device && static_cast<std::uint64_t>(st.st_ino) == inode;
}

// A listed directory or file that is a link now, or no directory: replaced.
int opened_error(int error) { return error == ELOOP || error == ENOTDIR ? ERR_REPLACED : error; }

}  // namespace

// Recurses up to the directory without a parent, then opens downwards. For a/b/c, `a` is opened by
// its path, `b` from `a` and `c` from `b`, and each upper descriptor is closed once the next level
// has been tried. `*fd` is set only on success.
int open_place(const DirectoryPlace& place, int* fd) {
    int dir = -1;
    if (!place.parent) {
        dir = ::open(place.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return errno;
    } else {
        int above = -1;
        if (const int error = open_place(*place.parent, &above); error != 0) return error;
        dir = ::openat(above, place.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved at once, because close may overwrite errno.
        const int error = errno;
        ::close(above);
        if (dir < 0) return opened_error(error);
    }
    // O_NOFOLLOW refuses a link, but another real directory under the same name would still open;
    // the device and inode tell it apart.
    if (!is_listed(dir, place.device, place.inode, S_IFDIR)) {
        ::close(dir);
        return ERR_REPLACED;
    }
    *fd = dir;
    return 0;
}

int open_directory_at(int dir_fd, const std::string& name, const FileInfo& listed, int* fd) {
    const int dir = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return opened_error(errno);
    if (!is_listed(dir, listed.device, listed.inode, S_IFDIR)) {
        ::close(dir);
        return ERR_REPLACED;
    }
    *fd = dir;
    return 0;
}

int link_target_at(int dir_fd, const std::string& name, std::string* target) {
    char buffer[4096];
    const ssize_t n = ::readlinkat(dir_fd, name.c_str(), buffer, sizeof buffer);
    if (n < 0) return errno;
    // readlinkat cuts a long target without an error, so a full buffer may be incomplete and is
    // refused. The longest target returned is 4095 bytes.
    if (static_cast<std::size_t>(n) == sizeof buffer) return ENAMETOOLONG;
    target->assign(buffer, static_cast<std::size_t>(n));
    return 0;
}

bool is_readable_at(int dir_fd, const std::string& name) {
    // With flags 0 the check uses the real user and group IDs, not the effective ones, and follows
    // a link.
    return ::faccessat(dir_fd, name.c_str(), R_OK, 0) == 0;
}

// Opening "." gives a separate read position, which a duplicated descriptor would share with the
// caller's. On a read error `names` may hold part of the list, unsorted.
int list_directory_fd(int dir_fd, std::vector<std::string>* names) {
    names->clear();
    // The stream takes a descriptor of its own, read from the start.
    const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    // After a success the stream owns `fd` and closedir closes it; only on failure must it be
    // closed here.
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    for (;;) {
        // readdir returns null both at the end and on an error. Clearing errno before each call is
        // what tells the two apart after the loop.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) break;
        const std::string name = e->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return error;
    // readdir promises no order; sorting makes the result independent of the file system.
    std::sort(names->begin(), names->end());
    return 0;
}

Bytes read_regular_file(const std::string& path, bool follow, std::uint64_t limit) {
    // O_NONBLOCK keeps the open itself from waiting on a FIFO that has no writer; the type check
    // then refuses it. Reading a regular file is not affected.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) throw Failure("can't open " + path + ": " + system_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure(path + " is no longer a regular file");
    }
    Bytes data;
    // The size from fstat only reserves memory; reading goes on to the real end, so a file that
    // grew is read whole or stopped by `limit`.
    const int error = read_all(fd, limit, static_cast<std::size_t>(st.st_size), &data);
    ::close(fd);
    if (error == EFBIG) throw Failure(path + " has grown past the largest size an entry can hold");
    if (error != 0) throw Failure("can't read " + path + ": " + system_error_text(error));
    return data;
}

namespace {

// Joins both parts into one number that can be compared directly: 2 s and 5 ns give 2000000005.
std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

FileReader::FileReader(const std::string& path, bool follow) : path_(path) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) throw Failure("can't open " + path + ": " + system_error_text(errno));
    check_opened(nullptr);
}

namespace {

// The directory the last file of a tree was opened from, kept open for the
// next one, which mostly lies in the same directory.  Its descriptor stays
// the directory that was listed whatever happens to its name meanwhile.
struct OpenPlace {
    // Holding the shared pointer keeps the place's address from being reused, so equal pointers in
    // the constructor below do mean the same listed directory.
    std::shared_ptr<const DirectoryPlace> place;
    int fd = -1;
};
// One per thread, so no lock is needed. Nothing closes the descriptor when the thread ends;
// close_kept_directory does that, called on the same thread.
thread_local OpenPlace last_place;

}  // namespace

FileReader::FileReader(const std::string& path, const std::shared_ptr<const DirectoryPlace>& directory,
                       const std::string& name, const FileInfo& listed)
    : path_(path) {
    if (last_place.place != directory) {
        if (last_place.fd >= 0) ::close(last_place.fd);
        // Reset before the new open: if that throws, the next call finds no place and fd -1, not a
        // descriptor already closed.
        last_place = {};
        int fd = -1;
        if (const int error = open_place(*directory, &fd); error != 0)
            throw Failure("can't open " + path + ": " + file_error_text(error));
        last_place = {directory, fd};
    }
    fd_ = ::openat(last_place.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd_ < 0) throw Failure("can't open " + path + ": " + file_error_text(opened_error(errno)));
    check_opened(&listed);
}

void close_kept_directory() {
    if (last_place.fd >= 0) ::close(last_place.fd);
    last_place = {};
}

// Runs inside the constructors, where a throw means the destructor is not called, so each failing
// branch closes `fd_` itself. `listed` is null for a path opened directly, which has no identity
// to compare.
void FileReader::check_opened(const FileInfo* listed) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw Failure(path_ + " is no longer a regular file");
    }
    if (listed != nullptr && (static_cast<std::uint64_t>(st.st_dev) != listed->device ||
                              static_cast<std::uint64_t>(st.st_ino) != listed->inode)) {
        ::close(fd_);
        throw Failure("can't open " + path_ + ": " + file_error_text(ERR_REPLACED));
    }
    // The state that changed() later compares with; rewind() leaves it alone, so a second reading
    // is still measured against the opening.
    size_ = static_cast<std::uint64_t>(st.st_size);
    mtime_ns_ = nanoseconds(st.st_mtim);
    ctime_ns_ = nanoseconds(st.st_ctim);
}

FileReader::~FileReader() { ::close(fd_); }

std::size_t FileReader::read(std::uint8_t* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw Failure("can't read " + path_ + ": " + system_error_text(errno));
    }
}

// pread leaves the position used by read() untouched. It may return less than asked, so the loop
// continues: 60 of 100 bytes are followed by a request for 40 at `offset` + 60.
std::size_t FileReader::read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure("can't read " + path_ + ": " + system_error_text(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void FileReader::rewind() {
    if (::lseek(fd_, 0, SEEK_SET) != 0) throw Failure("can't read " + path_ + ": " + system_error_text(errno));
}

bool FileReader::changed() const {
    struct stat st {};
    // A file that can't be examined is reported as changed. The change time also reveals a write
    // after which the modification time was set back.
    if (::fstat(fd_, &st) != 0) return true;
    return static_cast<std::uint64_t>(st.st_size) != size_ || nanoseconds(st.st_mtim) != mtime_ns_ ||
           nanoseconds(st.st_ctim) != ctime_ns_;
}

// Unlike read_regular_file this accepts pipes and other kinds of input, so there is no size to
// reserve by. Descriptor 0 is left open, as it was not opened here.
Bytes read_input_file(const std::string& path, const std::string& what, std::size_t limit) {
    const bool from_stdin = path == "-";
    const std::string shown = from_stdin ? "standard input" : path;
    const int fd = from_stdin ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure("can't open the " + what + " file " + shown + ": " + system_error_text(errno));
    Bytes data;
    const int error = read_all(fd, limit, 0, &data);
    if (!from_stdin) ::close(fd);
    if (error == EFBIG) throw Failure("the " + what + " in " + shown + " is too long");
    if (error != 0) throw Failure("can't read the " + what + " from " + shown + ": " + system_error_text(error));
    return data;
}

std::string own_executable() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    // readlink adds no terminating NUL, so the length has to come from its result.
    return std::string(buffer, static_cast<std::size_t>(n));
}

// "a/b//" gives "b". A lone "/" survives the trimming, but nothing follows its slash, so the
// result is empty.
std::string base_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Trailing slashes are not trimmed here: "a/b/" gives "a/b", while "a/b" gives "a". "/x" gives
// "/", since cutting at position 0 would leave an empty string.
std::string directory_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace pack
