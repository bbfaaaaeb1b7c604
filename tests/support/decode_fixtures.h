// In-process fixtures for the entry data path: an entry's stored bytes in a
// file opened as `archive_file` with `CurrentHeader` filled in, a child
// process for code that may end the program, and a stand-in display program
// that records the command tails it is started with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writer/archive_writer.h"

namespace test_support {

// Clears what the data path reads besides the entry: no switches, no
// password, no output file, no errors counted, the CRC table made, the window
// zeroed, percentages off (-i).
void reset_decode_state();

// Sets Options.password (with -g) for the rest of the test; "" for none.
void set_password(const std::string& password);

struct EntrySpec {
    zuk::Bytes stored;                  // the entry's data as stored
    zuk::Bytes after;                   // bytes behind the data (say, the next header)
    std::int32_t compressed_size = -1;  // -1: the size of `stored`
    std::int32_t original_size = 0;
    std::uint32_t file_crc = 0;
    unsigned method = 1;
    unsigned file_type = 0;
    unsigned host_os = 0;
    bool garbled = false;
    std::uint8_t modifier = 0;
    std::string name = "FILE.BIN";
};

// `stored` then `after` in a temporary file, opened as `archive_file` at the
// entry's first byte; `CurrentHeader` describes the entry.
class OpenedEntry {
public:
    explicit OpenedEntry(const EntrySpec& spec);
    ~OpenedEntry();
    OpenedEntry(const OpenedEntry&) = delete;
    OpenedEntry& operator=(const OpenedEntry&) = delete;

    std::int64_t position() const;     // of `archive_file`
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

// Runs `body` in a child process with standard output captured, so that a
// fatal error ends only the child.  `payload` is what `body` returned when
// it came back.
struct Isolated {
    bool returned = false;   // body came back (exit code 0)
    int exit_code = -1;
    std::string out;         // standard output
    std::string payload;
};
Isolated run_isolated(const std::function<std::string()>& body);

// Makes a stand-in "ZUK$DISP.EXE" in a fresh directory and works in that
// directory while the object lives; each start of the program appends its
// arguments, joined by blanks, as one line to a log.
class DisplayProgram {
public:
    DisplayProgram();
    ~DisplayProgram();
    DisplayProgram(const DisplayProgram&) = delete;
    DisplayProgram& operator=(const DisplayProgram&) = delete;

    std::vector<std::string> calls() const;

private:
    std::string dir_;
    std::string saved_cwd_;
};

}  // namespace test_support
