// A buffered, read-only byte stream over one file, with a buffer the caller
// supplies.  The archive is read through exactly one of these: the stream
// position is the only cursor into the archive, so the byte readers, the
// header reader and the bit input all share it.
//
// The fast path of `stream_getc` only touches the buffer; the operating system
// is reached in `refill_input` (in platform/), which is also where a pending
// console break is delivered.
#pragma once

#include <cstddef>
#include <cstdint>

struct InputStream {
    int fd = -1;
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
    unsigned char* next = nullptr;  // next unread byte in the buffer
    unsigned char* end = nullptr;   // one past the last valid byte in the buffer
    std::int64_t buffer_pos = 0;    // file position of buffer[0]
    bool failed = false;            // a read error was seen
};

enum class SeekFrom { start, current };

// Opens `path` for binary reading with full buffering in `buffer`.
bool open_input(InputStream& s, const char* path, unsigned char* buffer, std::size_t size);
void close_input(InputStream& s);

// Refills the buffer and returns its first byte, or -1 at end of file or on a
// read error.
int refill_input(InputStream& s);

inline int stream_getc(InputStream& s) {
    return s.next < s.end ? *s.next++ : refill_input(s);
}

// Reads up to `n` bytes; returns the number read (short at end of file).
std::size_t stream_read(InputStream& s, void* dst, std::size_t n);

// Moves the position; a position past the end is allowed (reads then give end
// of file), a negative one fails.
bool stream_seek(InputStream& s, std::int64_t offset, SeekFrom from);
std::int64_t stream_tell(const InputStream& s);

// The file's size in bytes, or -1 when it can't be told.
std::int64_t stream_size(const InputStream& s);

// Reads up to `n` bytes at `position` without moving the stream or touching
// its buffer; returns the number read (short at end of file), or -1 on a read
// error.
std::int64_t stream_read_at(InputStream& s, std::int64_t position, void* dst, std::size_t n);
