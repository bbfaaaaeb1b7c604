// The output is written to a temporary file in the same directory and renamed
// into place only when it is complete, so a failure, a signal or a full disk
// never leaves a half-written file under the output's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pack/source_walk.h"

namespace pack {

// Checks the output's name before any work: an existing file is refused
// unless `force`, a directory always.  Returns the existing file's identity,
// so that packing a tree that holds it can pass it over.
std::optional<FileIdentity> check_output_path(const std::string& path, bool force);

// The name that stands for standard output.
inline constexpr const char* STANDARD_OUTPUT = "-";

class TempOutput {
public:
    // Creates the temporary file; throws Failure.  For standard output it
    // lies in $TMPDIR (or /tmp) without a name, and commit() copies it out:
    // a failed run writes nothing there.
    TempOutput(const std::string& final_path, bool force);
    // Removes the temporary file unless commit() succeeded.
    ~TempOutput();
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    void write(const std::uint8_t* data, std::size_t size);  // throws Failure
    // Asks the disk to start writing what is written so far, so that the
    // flush before the rename has less to wait for (only a hint).
    void start_writeback();
    std::uint64_t size() const { return size_; }
    // Overwrites bytes already written (a header whose sizes are known only
    // after its data); throws Failure.
    void write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    // Drops everything from `size` on; further writes go there.  Throws Failure.
    void cut(std::uint64_t size);
    // Reads back `size` bytes written at `offset`; throws Failure.
    void read_at(std::uint64_t offset, std::uint8_t* data, std::size_t size) const;

    // Flushes to the disk, gives the file its permissions (executable or
    // not, under the umask) and renames it to the output's name; without
    // `force` an output that appeared meanwhile is not replaced.
    void commit(bool executable);

private:
    void discard();
    void copy_to_standard_output();
    bool to_standard_output() const { return final_path_ == STANDARD_OUTPUT; }

    std::string final_path_;
    std::string temp_path_;
    bool force_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t written_back_ = 0;  // bytes before this have been handed to the disk
    bool committed_ = false;
};

}  // namespace pack
