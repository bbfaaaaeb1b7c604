// What both fuzz targets share: a scratch directory that every file operation
// of the module stays in, the module's global state put back to that of a
// fresh process, and whole runs of the module inside this process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace fuzz_harness {

// Once per process: makes the scratch directory (removed at exit) and its
// run/ directory, takes standard input from and sends standard output to
// /dev/null, and limits the size of any file written, so that a huge entry
// meets a full disk instead of filling one.
void prepare_process();

// While one lives, run/ is the current directory; the fuzzer's own files
// (corpus, artifacts) are named relative to the directory it was started in,
// which comes back afterwards.
class InRunDirectory {
public:
    InRunDirectory();
    ~InRunDirectory();
    InRunDirectory(const InRunDirectory&) = delete;
    InRunDirectory& operator=(const InRunDirectory&) = delete;
};

// Writes the fuzz input as the module's own file, beside run/; returns its
// path as the module is started with it ("../SETUP.EXE").
const char* write_input_file(const std::uint8_t* data, std::size_t size);

// Removes everything below run/.
void clear_run_directory();

// Aborts when anything but run/ and the input file stands in the scratch
// directory (run/ lies deep inside it): a run wrote outside its current
// directory.
void check_scratch_directory();

// Makes run/NAME a symbolic link to run/ itself.
void make_link_in_run_directory(const char* name);

// Removes run/NAME when it is a symbolic link: an archive may have made it,
// pointing anywhere, and a target directory the user names is followed.
void remove_link_in_run_directory(const char* name);

// Aborts unless run/ is empty: listing and testing write nothing.
void check_run_directory_empty();

// Puts every global of the module back to its state at process start.
void reset_module_state();

// One whole run of the module, as if started as `argv0 args...`, with a
// console break after `break_after` host calls.  Aborts unless the run ends
// with exit code 0 or 1 and with no output file left open.
int run_module(const char* argv0, std::initializer_list<const char*> args, unsigned long break_after);

// One run of `entry` inside the process with the same checks.
int run_entry(int (*entry)(int, char**), const char* argv0, unsigned long break_after);

// What a pass over the header chain found (see header_summary).
struct HeaderSummary {
    bool main_header_read = false;
    std::string main_comment;
    std::int64_t largest_original_size = 0;
    unsigned file_headers = 0;
};

// Reads the main header and every file header of the module's own file at
// `path` the way the run does, skipping each entry's data; stops at the first
// fatal error.
HeaderSummary header_summary(const char* path);

}  // namespace fuzz_harness
