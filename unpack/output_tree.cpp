#include "unpack/output_tree.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "cli/system_error.h"
#include "cli/write_all.h"

namespace unpack {

namespace {

// 0 unknown, 1 openat2 works, -1 it does not (old kernel, seccomp).
int openat2_state = 0;

std::string joined(const Parts& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) path += '/';
        path += parts[i];
    }
    return path;
}

int open_directory_at(int dir, const char* name, int& fd) {
    fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return 0;
    const int e = errno;
    if (e == ELOOP) return ERR_LINK_IN_PATH;
    if (e == ENOTDIR) {
        // A link to a directory also reads as "not a directory" with
        // O_NOFOLLOW on some kernels; tell the two apart for the message.
        struct stat st {};
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ERR_LINK_IN_PATH;
        return ERR_NOT_DIRECTORY;
    }
    return e;
}

// The temporary files being written, for the signal handler: one slot per
// writing thread at most.
struct SignalSlot {
    std::atomic<int> dir_fd{-1};
    char name[64];
};
constexpr int SIGNAL_SLOTS = 72;
SignalSlot signal_slots[SIGNAL_SLOTS];

// A free slot, or -1 when every one is taken (the file then has no
// cleanup on a signal; the pool never has that many threads).
std::atomic<bool> slot_taken[SIGNAL_SLOTS];
int claim_signal_slot() {
    for (int i = 0; i < SIGNAL_SLOTS; ++i) {
        bool expected = false;
        if (slot_taken[i].compare_exchange_strong(expected, true)) return i;
    }
    return -1;
}
void release_signal_slot(int slot) {
    if (slot < 0) return;
    signal_slots[slot].dir_fd = -1;
    slot_taken[slot] = false;
}

// O_TMPFILE: 0 not tried yet, 1 works, -1 not on this file system or kernel.
std::atomic<int> unnamed_state{0};
// How an unnamed file gets its name: 0 by its descriptor (AT_EMPTY_PATH,
// which needs the capability root normally has), 1 through /proc/self/fd.
std::atomic<int> link_route{0};

}  // namespace

std::string output_error_text(int error) {
    if (error == ERR_LINK_IN_PATH) return "the path passes through a symbolic link, skipped";
    if (error == ERR_NOT_DIRECTORY) return "a file stands where a directory must be, skipped";
    return cli::system_error_text(error);
}

DirectoryHandle::~DirectoryHandle() {
    if (fd >= 0) ::close(fd);
}

OutputTree::~OutputTree() = default;

int OutputTree::open(const std::string& directory, bool create) {
    const std::string path = directory.empty() ? "." : directory;
    if (create) {
        // The user's own path: made as mkdir -p makes it, links followed.
        for (std::size_t i = 1; i <= path.size(); ++i) {
            if (i < path.size() && path[i] != '/') continue;
            const std::string prefix = path.substr(0, i);
            base_made_ = ::mkdir(prefix.c_str(), 0777) == 0;
            if (!base_made_ && errno != EEXIST) return errno;
        }
        // Made now when the last mkdir made it (so it was empty).
    }
    base_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base_ < 0) return errno;
    base_handle_ = std::make_shared<DirectoryHandle>(base_);
    return 0;
}

int OutputTree::open_beneath(const std::string& path, int& fd) {
    if (openat2_state >= 0) {
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long r = ::syscall(SYS_openat2, base_, path.c_str(), &how, sizeof how);
        if (r >= 0) {
            openat2_state = 1;
            fd = static_cast<int>(r);
            return 0;
        }
        const int e = errno;
        // These switch openat2 off for the rest of the run. EINVAL does so only before the first
        // success; after one, the call is known to work and EINVAL is an ordinary error.
        if (e == ENOSYS || e == EPERM || (e == EINVAL && openat2_state == 0)) {
            openat2_state = -1;
        } else if (e == EAGAIN || e == EINTR) {
            // A rename elsewhere raced the lookup: the walk decides.
        } else {
            if (e == ELOOP || e == EXDEV) return ERR_LINK_IN_PATH;
            if (e == ENOTDIR) return ERR_NOT_DIRECTORY;
            return e;
        }
    }
    Parts parts;
    std::size_t start = 0;
    // For "a/b" the ends are 1 and 3 and the starts 0, 2 and 4; 4 is past the size, so the loop
    // stops after two parts.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    // Without creating: a missing directory comes back as ENOENT, and directory() decides whether
    // to make it.
    return walk(parts, parts.size(), false, fd);
}

// One component at a time from the output directory, each opened without
// following a link (where the kernel has no openat2).
int OutputTree::walk(const Parts& parts, std::size_t count, bool create, int& fd) {
    int dir = ::dup(base_);
    if (dir < 0) return errno;
    for (std::size_t i = 0; i < count; ++i) {
        int next = -1;
        int e = open_directory_at(dir, parts[i].c_str(), next);
        if (e == ENOENT && create) {
            const bool made = ::mkdirat(dir, parts[i].c_str(), 0777) == 0;
            e = made || errno == EEXIST ? open_directory_at(dir, parts[i].c_str(), next) : errno;
            struct stat st {};
            if (e == 0 && made && ::fstat(next, &st) == 0) made_.insert({st.st_dev, st.st_ino});
        }
        ::close(dir);
        if (e != 0) return e;
        dir = next;
    }
    fd = dir;
    return 0;
}

// The directories of the last path stay open, one for each part: a new
// path is walked from the deepest one it shares, a part at a time, each
// opened relative to the one above without following a link, so that only
// the parts that changed cost a call.  With `create`, a missing part is
// made; `fresh`: it is most likely missing (a directory entry), so the
// mkdir comes first.
int OutputTree::directory(const Parts& parts, bool create, int& fd, bool fresh) {
    if (cached_ && parts == cached_parts_) {
        fd = cached_->fd;
        return 0;
    }
    std::size_t shared = 0;
    while (shared < chain_.size() && shared < parts.size() && cached_parts_[shared] == parts[shared]) ++shared;
    chain_.resize(shared);
    chain_made_.resize(shared);
    cached_parts_.resize(shared);
    cached_ = shared > 0 ? chain_.back() : base_handle_;
    cached_made_ = shared > 0 ? chain_made_.back() : base_made_;
    for (std::size_t i = shared; i < parts.size(); ++i) {
        const int dir = cached_->fd;
        const char* name = parts[i].c_str();
        bool made = false;
        int next = -1;
        int e;
        if (create && fresh) {
            made = ::mkdirat(dir, name, 0777) == 0;
            e = made || errno == EEXIST ? open_directory_at(dir, name, next) : errno;
        } else {
            e = open_directory_at(dir, name, next);
            if (e == ENOENT && create) {
                made = ::mkdirat(dir, name, 0777) == 0;
                e = made || errno == EEXIST ? open_directory_at(dir, name, next) : errno;
            }
        }
        if (e != 0) return e;  // the parts above stay open
        cached_parts_.push_back(parts[i]);
        if (made) {
            struct stat st {};
            if (::fstat(next, &st) == 0) made_.insert({st.st_dev, st.st_ino});
            note_given(cached_parts_);
        }
        chain_.push_back(std::make_shared<DirectoryHandle>(next));
        chain_made_.push_back(made);
        cached_ = chain_.back();
        cached_made_ = made;
    }
    fd = cached_->fd;
    return 0;
}

namespace {

// 2^23 bits (1 MiB): a few false answers in a hundred at a million names.
constexpr std::size_t GIVEN_BITS = std::size_t{1} << 23;

std::uint64_t name_hash(const Parts& parts) {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (const auto& part : parts) {
        for (const char c : part) {
            const unsigned char u = static_cast<unsigned char>(c);
            h = (h ^ (u >= 'A' && u <= 'Z' ? u + 32u : u)) * 0x100000001b3ull;
        }
        h = (h ^ '/') * 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

}  // namespace

// Three bits of the filter from one hash, by double hashing.
bool OutputTree::maybe_given(const Parts& parts) const {
    if (given_.empty()) return false;
    const std::uint64_t h = name_hash(parts);
    const std::uint64_t step = (h >> 32) | 1;
    for (std::uint64_t i = 0, bit = h; i < 3; ++i, bit += step) {
        const std::size_t b = bit & (GIVEN_BITS - 1);
        if (!(given_[b / 64] >> (b % 64) & 1)) return false;
    }
    return true;
}

void OutputTree::note_given(const Parts& parts) {
    if (given_.empty()) given_.assign(GIVEN_BITS / 64, 0);
    const std::uint64_t h = name_hash(parts);
    const std::uint64_t step = (h >> 32) | 1;
    for (std::uint64_t i = 0, bit = h; i < 3; ++i, bit += step) {
        const std::size_t b = bit & (GIVEN_BITS - 1);
        given_[b / 64] |= std::uint64_t{1} << (b % 64);
    }
}

int OutputTree::open_directory(const Parts& parts, int& fd) {
    if (parts.empty()) {
        fd = ::dup(base_);
        return fd >= 0 ? 0 : errno;
    }
    return open_beneath(joined(parts, parts.size()), fd);
}

int OutputTree::make_directory(const Parts& parts) {
    int fd = -1;
    return directory(parts, true, fd, true);
}

// `parts` must not be empty, since its last element is split off as the name. A missing parent
// also gives ENOENT, because nothing is created here. The lookup goes through directory() and so
// may replace the cached descriptor.
int OutputTree::inspect(const Parts& parts, struct stat& st) {
    Parts parent(parts.begin(), parts.end() - 1);
    int fd = -1;
    const int e = directory(parent, false, fd);
    if (e != 0) return e;
    return ::fstatat(fd, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// --- PendingFile ------------------------------------------------------------

constexpr std::size_t WRITE_BUFFER = 256 * 1024;

int PendingFile::begin(int dir_fd, const std::string& final_name) {
    discard();
    if (signal_slot_ < 0) signal_slot_ = claim_signal_slot();
    dir_fd_ = dir_fd;
    final_name_ = final_name;
    write_error_ = 0;
    buffered_ = 0;
    is_hard_link_ = false;
    return 0;
}

namespace {

// A hidden name in the output file's directory; O_EXCL (or the link call)
// fails on a name that exists, and another is drawn.
std::string temp_candidate() {
    thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    char name[40];
    std::snprintf(name, sizeof name, ".devade-unpack.%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    return name;
}

template <typename Make>
int make_temporary(int dir_fd, int slot, std::string& temp_name, Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_name = temp_candidate();
        // Published before the call, so a signal in between finds it.
        if (slot >= 0) {
            std::strncpy(signal_slots[slot].name, temp_name.c_str(), sizeof signal_slots[slot].name - 1);
            signal_slots[slot].dir_fd = dir_fd;
        }
        if (make(temp_name.c_str())) return 0;
        const int e = errno;
        if (slot >= 0) signal_slots[slot].dir_fd = -1;
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

}  // namespace

int PendingFile::create(int dir_fd, const std::string& final_name, bool unnamed) {
    begin(dir_fd, final_name);
    is_link_ = false;
    unnamed_ = false;
    if (unnamed && unnamed_state.load(std::memory_order_relaxed) == 0 && ::access("/proc/self/fd", X_OK) != 0) {
        // Without the capability to link a descriptor, /proc gives the
        // unnamed file its name; with neither, files are named at once.
        if (::geteuid() != 0) unnamed_state = -1;
    }
    if (unnamed && unnamed_state.load(std::memory_order_relaxed) >= 0) {
        fd_ = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            unnamed_state = 1;
            unnamed_ = true;
            buffer_.resize(WRITE_BUFFER);
            return 0;
        }
        const int e = errno;
        // A kernel or file system without it: named files from now on.
        if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL)
            unnamed_state = -1;
        else
            return e;
    }
    const int e = make_temporary(dir_fd, signal_slot_, temp_name_, [&](const char* name) {
        fd_ = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd_ >= 0;
    });
    if (e != 0) temp_name_.clear();
    else buffer_.resize(WRITE_BUFFER);
    return e;
}

int PendingFile::create_symlink(int dir_fd, const std::string& final_name, const std::string& target) {
    begin(dir_fd, final_name);
    is_link_ = true;
    const int e = make_temporary(dir_fd, signal_slot_, temp_name_,
                                 [&](const char* name) { return ::symlinkat(target.c_str(), dir_fd, name) == 0; });
    if (e != 0) temp_name_.clear();
    return e;
}

int PendingFile::create_hard_link(int dir_fd, const std::string& final_name, int from_dir_fd,
                                  const std::string& from_name) {
    begin(dir_fd, final_name);
    is_link_ = true;
    is_hard_link_ = true;
    const int e = make_temporary(dir_fd, signal_slot_, temp_name_, [&](const char* name) {
        return ::linkat(from_dir_fd, from_name.c_str(), dir_fd, name, 0) == 0;
    });
    if (e != 0) temp_name_.clear();
    return e;
}

int PendingFile::flush() {
    if (const int e = cli::write_all(fd_, buffer_.data(), buffered_)) return e;
    buffered_ = 0;
    return 0;
}

// Needs a successful create() first, which sizes the buffer; with size 0 the loop would make no
// progress. A full buffer is flushed only when more data follows: 300 KiB in one call writes 256
// KiB and leaves 44 KiB for commit(). After an error each call returns false until begin() clears
// it.
bool PendingFile::write(const unsigned char* data, std::size_t size) {
    if (write_error_) return false;
    while (size > 0) {
        if (buffered_ == buffer_.size() && (write_error_ = flush()) != 0) return false;
        const std::size_t n = std::min(size, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, data, n);
        buffered_ += n;
        data += n;
        size -= n;
    }
    return true;
}

// An unnamed file gets its name; EEXIST when the name appeared meanwhile.
int PendingFile::link_unnamed() {
    if (link_route.load(std::memory_order_relaxed) == 0) {
        if (::linkat(fd_, "", dir_fd_, final_name_.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return errno;
        link_route = 1;  // not allowed to this process: by its /proc name
    }
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    return ::linkat(AT_FDCWD, path, dir_fd_, final_name_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int PendingFile::commit(const Finish& finish) {
    if (unnamed_) {
        if (int e = flush()) return e;
        if (finish.set_mode && ::fchmod(fd_, finish.mode) != 0) return errno;
        if (finish.set_time) {
            const timespec times[2] = {finish.mtime, finish.mtime};
            if (::futimens(fd_, times) != 0) return errno;
        }
        if (int e = link_unnamed()) return e;
        const int fd = fd_;
        fd_ = -1;
        unnamed_ = false;
        // A write error that shows only at the close: the name goes again.
        if (::close(fd) != 0) {
            const int e = errno;
            ::unlinkat(dir_fd_, final_name_.c_str(), 0);
            return e;
        }
        return 0;
    }
    if (!is_link_) {
        if (int e = flush()) return e;
        if (finish.set_mode && ::fchmod(fd_, finish.mode) != 0) return errno;
        if (finish.set_time) {
            const timespec times[2] = {finish.mtime, finish.mtime};
            if (::futimens(fd_, times) != 0) return errno;
        }
        // A write error that shows only now is as bad as a short write.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return errno;
    } else if (finish.set_time) {
        const timespec times[2] = {finish.mtime, finish.mtime};
        ::utimensat(dir_fd_, temp_name_.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    const unsigned flags = finish.replace ? 0 : RENAME_NOREPLACE;
    if (::renameat2(dir_fd_, temp_name_.c_str(), dir_fd_, final_name_.c_str(), flags) != 0) {
        const int e = errno;
        if (finish.replace || e != EINVAL) return e;
        // A file system without RENAME_NOREPLACE: a hard link does not
        // replace either.
        if (::linkat(dir_fd_, temp_name_.c_str(), dir_fd_, final_name_.c_str(), 0) != 0) return errno;
        ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
    }
    // A rename between two names of one file (a hard link over a name that
    // is already a link to the same file) succeeds and does nothing, leaving
    // both; the temporary name goes in any case.  (A new symbolic link is a
    // file of its own, so its rename always takes the name away.)
    if (is_hard_link_) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
    if (signal_slot_ >= 0) signal_slots[signal_slot_].dir_fd = -1;
    temp_name_.clear();
    return 0;
}

PendingFile::~PendingFile() {
    discard();
    release_signal_slot(signal_slot_);
}

void PendingFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    unnamed_ = false;
    if (!temp_name_.empty()) {
        if (signal_slot_ >= 0) signal_slots[signal_slot_].dir_fd = -1;
        ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
        temp_name_.clear();
    }
}

void remove_pending_on_signal() {
    for (auto& slot : signal_slots) {
        const int dir = slot.dir_fd.exchange(-1);
        if (dir >= 0) ::unlinkat(dir, slot.name, 0);
    }
}

}  // namespace unpack
