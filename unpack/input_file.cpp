/*
 * Serves input bytes from one buffer whose first byte sits at input position buffer_offset_, so
 * the current position is buffer_offset_ plus cursor_. A seek that lands in the buffer only moves
 * cursor_; any other drops the buffer on seekable input, or lets cursor_ run past length_ on a
 * pipe. Reading goes through available(), which calls refill() once cursor_ reaches length_. An
 * end or an error both stop the reader through ended_, and error_ tells them apart.
 */
#include "unpack/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace unpack {

InputFile::InputFile(const std::string& path) : buffer_(new unsigned char[INPUT_BUFFER_SIZE]) {
    if (path == "-") {
        fd_ = 0;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        owns_fd_ = fd_ >= 0;
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        error_ = errno;
        if (owns_fd_) ::close(fd_);
        fd_ = -1;
        return;
    }
    // A read-only open succeeds on a directory, so it is turned away here instead of at the first
    // read.
    if (S_ISDIR(st.st_mode)) {
        error_ = EISDIR;
        if (owns_fd_) ::close(fd_);
        fd_ = -1;
        return;
    }
    seekable_ = S_ISREG(st.st_mode) && ::lseek(fd_, 0, SEEK_CUR) >= 0;
    // Standard input redirected from a file may already stand past its start; taking the offset
    // from there keeps positions absolute within the file.
    if (seekable_) buffer_offset_ = static_cast<std::uint64_t>(::lseek(fd_, 0, SEEK_CUR));
}

InputFile::InputFile(int shared_fd, std::uint64_t position)
    : fd_(shared_fd), seekable_(true), buffer_(new unsigned char[INPUT_BUFFER_SIZE]), buffer_offset_(position),
      positioned_(true) {}

InputFile::~InputFile() {
    if (owns_fd_) ::close(fd_);
}

// Reads the next piece of input behind what the buffer holds.  On a pipe the
// first fill goes on until PIPE_LOOKBACK bytes are there (or the input ends),
// so that the header scan can step back inside it.
bool InputFile::refill() {
    if (ended_ || fd_ < 0) return false;
    if (cursor_ > length_) {
        // A seek forward past the buffer on input that can't seek: read and
        // drop the bytes in between.
        std::uint64_t gap = cursor_ - length_;
        // With 100 bytes buffered from position 0 and cursor_ at 250, gap is 150: the offset
        // becomes 100 here and reaches 250 as the bytes are dropped.
        buffer_offset_ += length_;
        length_ = 0;
        cursor_ = 0;
        while (gap > 0) {
            ssize_t n = ::read(fd_, buffer_.get(), static_cast<std::size_t>(std::min<std::uint64_t>(gap, INPUT_BUFFER_SIZE)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : 0;
                ended_ = true;
                buffer_offset_ += gap;  // the position stays where it was asked to be
                return false;
            }
            gap -= static_cast<std::uint64_t>(n);
            buffer_offset_ += static_cast<std::uint64_t>(n);
        }
    } else {
        buffer_offset_ += length_;
        cursor_ -= length_;
        length_ = 0;
    }
    const std::size_t want = buffer_offset_ == 0 && !seekable_ ? PIPE_LOOKBACK : 1;
    // Both values of `want` are below the buffer's size, so a read is never asked for 0 bytes,
    // which would look like the end of input.
    while (length_ < want) {
        ssize_t n = positioned_ ? ::pread(fd_, buffer_.get() + length_, INPUT_BUFFER_SIZE - length_,
                                          static_cast<off_t>(buffer_offset_ + length_))
                                : ::read(fd_, buffer_.get() + length_, INPUT_BUFFER_SIZE - length_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : 0;
            // Bytes that arrived before the end are still served; the next refill then stops at
            // once.
            ended_ = true;
            break;
        }
        length_ += static_cast<std::size_t>(n);
    }
    return cursor_ < length_;
}

bool InputFile::seek(std::uint64_t target) {
    if (fd_ < 0) return false;
    // The position just behind the last buffered byte counts as inside: nothing is dropped, and
    // the next read refills from there.
    if (target >= buffer_offset_ && target <= buffer_offset_ + length_) {
        cursor_ = static_cast<std::size_t>(target - buffer_offset_);
        return true;
    }
    if (seekable_) {
        if (target > static_cast<std::uint64_t>(INT64_MAX)) target = INT64_MAX;
        if (!positioned_ && ::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) {
            error_ = errno;
            return false;
        }
        buffer_offset_ = target;
        length_ = cursor_ = 0;
        ended_ = false;
        return true;
    }
    if (target < buffer_offset_) {
        error_ = ESPIPE;
        return false;
    }
    // Forward on a pipe: the bytes in between are read when needed.
    if (target - buffer_offset_ > SIZE_MAX / 2) return false;
    cursor_ = static_cast<std::size_t>(target - buffer_offset_);
    return true;
}

std::size_t InputFile::read(void* out, std::size_t count) {
    auto* dst = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < count) {
        Span s = available();
        if (s.size == 0) break;
        std::size_t n = std::min(s.size, count - done);
        std::memcpy(dst + done, s.data, n);
        cursor_ += n;
        done += n;
    }
    return done;
}

// The span points into the buffer, so its bytes last only until a later call refills it.
InputFile::Span InputFile::available() {
    if (cursor_ >= length_ && !refill()) return {nullptr, 0};
    return {buffer_.get() + cursor_, length_ - cursor_};
}

}  // namespace unpack
