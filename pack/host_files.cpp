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

// Works on what stat or lstat delivered, so symlink can only come out when the link itself was
// looked at. FIFOs, sockets and devices all end up as other.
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
    // The mask drops the file type bits: 0100644 becomes 0644, which also fits the 16 bits of the
    // field.
    info->mode = static_cast<std::uint16_t>(st.st_mode & 07777);
    info->links = static_cast<std::uint64_t>(st.st_nlink);
    // Looks at the owner's write bit alone, whoever runs the program; is_readable, by contrast,
    // asks about this process.
    info->owner_writable = (st.st_mode & S_IWUSR) != 0;
    info->device = static_cast<std::uint64_t>(st.st_dev);
    info->inode = static_cast<std::uint64_t>(st.st_ino);
}

// Reads everything from `fd`, failing once more than `limit` bytes came.
// Returns 0 or an errno; EFBIG when the limit was passed.
int read_all(int fd, std::uint64_t limit, std::size_t hint, Bytes* out) {
    out->clear();
    // The hint only saves reallocations. The loop below reads to the real end, whether the file
    // has grown or shrunk since its size was taken.
    out->reserve(hint);
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal came before any byte was read, so nothing is lost by asking again.
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        // Tested before the insert, so `out` never holds more than `limit` bytes. Exactly `limit`
        // is fine: with a limit of 10, ten bytes and then the end return 0, while an eleventh byte
        // gives EFBIG.
        if (out->size() + static_cast<std::size_t>(n) > limit) return EFBIG;
        out->insert(out->end(), buffer, buffer + n);
    }
}

}  // namespace

int file_info(const std::string& path, bool follow, FileInfo* info) {
    struct stat st {};
    // With a dangling link, stat fails with ENOENT while lstat still describes the link.
    const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return errno;
    fill_info(st, info);
    return 0;
}

int link_target(const std::string& path, std::string* target) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0) return errno;
    // readlink cuts a long target without an error, so a completely filled buffer can't be told
    // from a cut one and counts as too long.
    if (static_cast<std::size_t>(n) == sizeof buffer) return ENAMETOOLONG;
    target->assign(buffer, static_cast<std::size_t>(n));
    return 0;
}

// access() asks for the real user and group IDs. The answer can be outdated by the time of the
// open, which therefore reports its own errors.
bool is_readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

int list_directory(const std::string& path, std::vector<std::string>* names) {
    names->clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return errno;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // must be zero before each call.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) break;
        const std::string name = e->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    // Saved first, because closedir may overwrite errno.
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return error;
    // readdir gives names in whatever order the file system keeps them; sorting makes the result
    // the same for the same set of names.
    std::sort(names->begin(), names->end());
    return 0;
}

Bytes read_regular_file(const std::string& path, bool follow, std::uint64_t limit) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; reading a
    // regular file is not affected. O_NOFOLLOW makes the open fail if the last part of the path is
    // a symbolic link.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) throw Failure("can't open " + path + ": " + system_error_text(errno));
    struct stat st {};
    // Asks the open descriptor rather than the path, so the file checked is the very file read,
    // even if the name is given to another one meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure(path + " is no longer a regular file");
    }
    Bytes data;
    const int error = read_all(fd, limit, static_cast<std::size_t>(st.st_size), &data);
    ::close(fd);
    // EFBIG is read_all's sign for a passed limit and needs its own message, so it is tested
    // before the general case.
    if (error == EFBIG) throw Failure(path + " has grown past the largest size an entry can hold");
    if (error != 0) throw Failure("can't read " + path + ": " + system_error_text(error));
    return data;
}

namespace {

// Joins both parts into one number, so that times compare with a single test: 2 s and 5 ns become
// 2000000005.
std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

FileReader::FileReader(const std::string& path, bool follow) : path_(path) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) throw Failure("can't open " + path + ": " + system_error_text(errno));
    struct stat st {};
    // A constructor that throws gets no destructor call, so the descriptor has to be closed here
    // by hand.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw Failure(path + " is no longer a regular file");
    }
    // The state at opening, which changed() compares against later.
    size_ = static_cast<std::uint64_t>(st.st_size);
    mtime_ns_ = nanoseconds(st.st_mtim);
    ctime_ns_ = nanoseconds(st.st_ctim);
}

FileReader::~FileReader() { ::close(fd_); }

// Moves the descriptor's file position, unlike read_at. May return fewer bytes than asked before
// the end; only 0 means the end.
std::size_t FileReader::read(std::uint8_t* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw Failure("can't read " + path_ + ": " + system_error_text(errno));
    }
}

std::size_t FileReader::read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        // pread takes its own offset and leaves the file position alone. After 4 of 10 bytes from
        // offset 100, the next turn asks for 6 bytes from 104.
        const ssize_t n = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure("can't read " + path_ + ": " + system_error_text(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void FileReader::rewind() {
    // Only the position goes back. Size and times stay those of the opening, so changed() covers
    // both readings.
    if (::lseek(fd_, 0, SEEK_SET) != 0) throw Failure("can't read " + path_ + ": " + system_error_text(errno));
}

bool FileReader::changed() const {
    struct stat st {};
    // A file that can't be examined any more counts as changed. The change time below also catches
    // a write after which the modification time was set back.
    if (::fstat(fd_, &st) != 0) return true;
    return static_cast<std::uint64_t>(st.st_size) != size_ || nanoseconds(st.st_mtim) != mtime_ns_ ||
           nanoseconds(st.st_ctim) != ctime_ns_;
}

Bytes read_input_file(const std::string& path, const std::string& what, std::size_t limit) {
    const bool from_stdin = path == "-";
    const std::string shown = from_stdin ? "standard input" : path;
    // No check for a regular file here, so a named pipe works too. Descriptor 0 belongs to the
    // process and is left open below.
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
    // No exception on failure: the caller has to handle the empty string.
    if (n <= 0) return "";
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string base_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // "a/b//" was shortened to "a/b" and gives "b". A lone "/" is kept by the loop and gives an
    // empty name.
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string directory_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // Cutting at position 0 would leave an empty string for "/x", so the root is returned by name.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace pack
