#include "pack/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/write_all.h"
#include "pack/messages.h"
#include "pack/signals.h"

namespace pack {

namespace {

// 1048576 bytes: once this much has been written since the last hint, write() gives the next one.
constexpr std::uint64_t WRITEBACK_STEP = 1 << 20;

// umask() tells the mask only by replacing it, so it is 0 for a moment and then put back. The mask
// belongs to the whole process, not to one thread.
unsigned current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Renames without replacing: atomically where the file system can, else by a
// hard link (which fails on an existing name) and removing the temporary name.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These errors mean that the call or its flag is not supported here. Any other, EEXIST above
    // all, is a real answer and goes to the caller.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// The new name is an entry in the directory, which flushing the file itself need not cover.
// Failures are ignored, since the output is already in place by then.
void sync_directory(const std::string& path) {
    const std::string dir = directory_name(path);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::optional<FileIdentity> check_output_path(const std::string& path, bool force) {
    FileInfo info;
    // Looks at the link itself, so a dangling symbolic link counts as existing instead of passing
    // as a free name.
    const int error = file_info(path, false, &info);
    if (error == ENOENT) return {};
    if (error != 0) throw Failure("can't write " + path + ": " + system_error_text(error));
    FileInfo target;
    // Comes before the test for a regular file, so that a link to a directory gets the more exact
    // message.
    if (info.kind == FileKind::directory ||
        (info.kind == FileKind::symlink && file_info(path, true, &target) == 0 && target.kind == FileKind::directory))
        throw Failure("can't write " + path + ": it is a directory");
    // The finished output is renamed over the old name: a symbolic link or a
    // device there (/dev/null, /dev/stdout) would be replaced, not written to.
    if (info.kind != FileKind::regular)
        throw Failure("can't write " + path + ": it exists and is not a regular file, so it is not replaced");
    if (!force) throw Failure(path + " exists; use --force to replace it");
    // Device and inode name the file however its path is spelled, so the walk can recognise it
    // under another path.
    return FileIdentity{info.device, info.inode};
}

TempOutput::TempOutput(const std::string& final_path, bool force) : final_path_(final_path), force_(force) {
    if (to_standard_output()) {
        const char* tmpdir = std::getenv("TMPDIR");
        std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/.devade-pack.XXXXXX";
        // mkostemp writes the chosen letters over the X's, so it needs a writable buffer with a
        // terminating zero.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) throw Failure("can't create a temporary file in " + directory_name(pattern) + ": " + system_error_text(errno));
        ::unlink(name.data());
        // temp_path_ stays empty, which tells discard() that closing the descriptor is enough: the
        // unlinked file vanishes with it.
        return;
    }
    // A hidden name in the output's directory, so that the rename stays on
    // one file system; the base is cut to keep within the name limit.
    const std::string base = base_name(final_path).substr(0, 200);
    // "out/tree.run" gives "out/.tree.run.XXXXXX".
    std::string pattern = directory_name(final_path) + "/." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Held from before the file exists until its name is registered; a signal between the two
    // would leave a file that nobody removes.
    const SignalsHeld held;
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw Failure("can't create a file next to " + final_path + ": " + system_error_text(errno));
    temp_path_ = name.data();
    remove_on_signal(temp_path_.c_str());
}

TempOutput::~TempOutput() {
    // Also covers a commit() that threw halfway, as committed_ is set only after the rename or the
    // copy has succeeded.
    if (!committed_) discard();
}

void TempOutput::discard() {
    // commit() may have closed the descriptor already; -1 prevents a second close.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (temp_path_.empty()) return;
    const SignalsHeld held;
    // Unregistered before the unlink, since the name is free for any other file afterwards.
    remove_on_signal(nullptr);
    ::unlink(temp_path_.c_str());
}

#ifdef DEVADE_PACK_FAULTS
// The test build's damaged write: the byte at the offset DEVADE_PACK_FAULT_AT
// names goes to the file with one bit flipped.
namespace {
std::vector<std::uint8_t> damaged(const std::uint8_t* data, std::size_t size, std::uint64_t at) {
    std::vector<std::uint8_t> copy(data, data + size);
    const char* fault = std::getenv("DEVADE_PACK_FAULT_AT");
    if (fault == nullptr) return copy;
    const std::uint64_t target = std::strtoull(fault, nullptr, 10);
    // The first test keeps the unsigned subtraction from wrapping. With a piece of 50 bytes at
    // offset 100, target 120 changes byte 20 of the copy.
    if (target >= at && target - at < size) copy[target - at] ^= 0x20;
    return copy;
}
}  // namespace
#endif

void TempOutput::write(const std::uint8_t* data, std::size_t size) {
#ifdef DEVADE_PACK_FAULTS
    const std::vector<std::uint8_t> copy = damaged(data, size, size_);
    data = copy.data();
#endif
    if (const int error = cli::write_all(fd_, data, size); error != 0)
        throw Failure("can't write " + final_path_ + ": " + system_error_text(error));
    size_ += size;
    // The disk writes each piece while the rest is made.
    if (size_ - written_back_ >= WRITEBACK_STEP) start_writeback();
}

// Covers the bytes from written_back_ up to size_: with 1 MiB handed over and 3 MiB written, the
// middle and last MiB are started. The call does not wait for them to reach the disk.
void TempOutput::start_writeback() {
    // Only a hint: the flush itself reports any failure.  The copy for
    // standard output is never flushed.
    if (to_standard_output() || size_ == written_back_) return;
    ::sync_file_range(fd_, static_cast<off_t>(written_back_), static_cast<off_t>(size_ - written_back_),
                      SYNC_FILE_RANGE_WRITE);
    written_back_ = size_;
}

void TempOutput::write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    if (const int error = cli::write_all_at(fd_, data, size, offset); error != 0)
        throw Failure("can't write " + final_path_ + ": " + system_error_text(error));
}

void TempOutput::read_at(std::uint64_t offset, std::uint8_t* data, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Unlike FileReader::read_at, an early end is a failure here: the caller asked for bytes
        // that were written before.
        if (n <= 0) throw Failure("can't read " + final_path_ + " back: " + (n < 0 ? system_error_text(errno) : "it ends early"));
        done += static_cast<std::size_t>(n);
    }
}

// ftruncate does not move the file position. Without the seek, the next write() would land at the
// old end and leave a gap of zeros.
void TempOutput::cut(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 || ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0)
        throw Failure("can't write " + final_path_ + ": " + system_error_text(errno));
    size_ = size;
    // written_back_ must not exceed size_, or the unsigned difference in write() would wrap. After
    // a cut from 5 to 3 MiB, both are at most 3 MiB.
    written_back_ = std::min(written_back_, size);
}

void TempOutput::copy_to_standard_output() {
    std::vector<std::uint8_t> buffer(1 << 20);
    if (::lseek(fd_, 0, SEEK_SET) < 0) throw Failure("can't read the temporary file back: " + system_error_text(errno));
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure("can't read the temporary file back: " + system_error_text(errno));
        if (n == 0) break;
        if (const int error = cli::write_all(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(n)); error != 0)
            throw Failure("can't write to standard output: " + system_error_text(error));
    }
}

void TempOutput::commit(bool executable) {
    if (to_standard_output()) {
        copy_to_standard_output();
        committed_ = true;
        discard();
        return;
    }
    // With a umask of 022 this gives 0755 or 0644. mkostemp creates the file for its owner alone,
    // so the mode has to be set explicitly.
    const unsigned mode = (executable ? 0777u : 0666u) & ~current_umask();
    // A full disk may show only here: fsync and close are checked like writes.
    if (::fsync(fd_) != 0 || ::fchmod(fd_, mode) != 0)
        throw Failure("can't write " + final_path_ + ": " + system_error_text(errno));
    const int fd = fd_;
    // Cleared before the close: if that fails, discard() must not close the same number again, as
    // it may already belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) throw Failure("can't write " + final_path_ + ": " + system_error_text(errno));

    {
        const SignalsHeld held;
        // A plain rename replaces an existing file in one step; without `force` an existing name
        // has to make it fail.
        const int error = force_ ? (::rename(temp_path_.c_str(), final_path_.c_str()) == 0 ? 0 : errno)
                                 : rename_no_replace(temp_path_, final_path_);
        if (error == EEXIST) throw Failure(final_path_ + " appeared while packing; use --force to replace it");
        if (error != 0) throw Failure("can't write " + final_path_ + ": " + system_error_text(error));
        // The temporary name is gone now, so neither the destructor nor a signal may remove it any
        // more; both are told before signals are let through again.
        committed_ = true;
        remove_on_signal(nullptr);
    }
    sync_directory(final_path_);
}

}  // namespace pack
