// The archive's bytes, read forward through one buffer, from a file or from
// a pipe.
//
// Finding the archive needs a few steps back (the scan for the first header
// validates a candidate and resumes one byte after it), so on input that
// can't seek the first fill keeps at least PIPE_LOOKBACK bytes, enough for
// every position the scan may return to; steps back outside the buffer are
// refused there.  Everything after the first header only moves forward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace unpack {

class InputFile {
public:
    // Opens `path` ("-": standard input).  On failure `error()` holds errno.
    explicit InputFile(const std::string& path);
    // Another reader of an open, seekable input from `position` on, with
    // positioned reads (pread) only, so that readers on several threads
    // share the descriptor (not closed here).
    InputFile(int shared_fd, std::uint64_t position);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // The open file, for positioned reads that leave this reader's position
    // and buffer alone (the security envelope's check, the pool's readers).
    int descriptor() const { return fd_; }
    int error() const { return error_; }  // errno of the last failure, 0 at end of file
    bool seekable() const { return seekable_; }
    std::uint64_t position() const { return buffer_offset_ + cursor_; }

    // Moves to an absolute position; false when the input can't go there
    // (a step back on a pipe, or a read error on the way forward).  A
    // position past the end is allowed; the next read then meets the end.
    bool seek(std::uint64_t position);
    bool skip(std::uint64_t count) { return seek(position() + count); }

    // Reads up to `count` bytes; returns how many arrived (fewer only at the
    // end of the input or on an error).
    std::size_t read(void* out, std::size_t count);
    bool read_exact(void* out, std::size_t count) { return read(out, count) == count; }

    // The bytes already in the buffer from the current position, at least
    // one unless the input has ended (then the size is 0); `consume` moves
    // past some of them.  Lets a decoder read in place.
    struct Span {
        const unsigned char* data;
        std::size_t size;
    };
    Span available();
    void consume(std::size_t count) { cursor_ += count; }

private:
    bool refill();

    int fd_ = -1;
    bool owns_fd_ = false;
    bool seekable_ = false;
    int error_ = 0;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t length_ = 0;          // valid bytes in the buffer
    std::size_t cursor_ = 0;          // next byte, within the buffer (may pass length_ after a seek)
    std::uint64_t buffer_offset_ = 0; // input position of buffer_[0]
    bool ended_ = false;
    bool positioned_ = false;  // pread at buffer_offset_, no lseek
};

constexpr std::size_t INPUT_BUFFER_SIZE = 256 * 1024;
constexpr std::size_t PIPE_LOOKBACK = 64 * 1024;

}  // namespace unpack
