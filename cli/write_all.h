// Writing a whole buffer to a descriptor: write(2) may take less than it is
// given (a pipe, a terminal, a signal), so the rest is written again until
// all is out or the system refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

// 0 once every byte is written; otherwise the errno of the write that
// failed (ENOSPC for a write that took nothing: a file
// system says so when the disk is full).  An interrupted write is
// repeated.
int write_all(int fd, const void* data, std::size_t size);
int write_all(int fd, const std::string& text);

// The same at a file offset, with pwrite(2); the file position stays.
int write_all_at(int fd, const void* data, std::size_t size, std::uint64_t offset);

}  // namespace cli
