// Writing archives to disk for a test and running the module on them.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/archive_builder.h"

namespace test_support {

// The MZ image end used by default: a small stub, well below the scan limit.
constexpr unsigned DEFAULT_STUB_SIZE = 512;

// Writes `archive` behind an MZ stub of `stub_size` bytes into dir/name.
std::string write_mz_sfx(const std::string& dir, const zuk::Bytes& archive,
                         const std::string& name = "SETUP.EXE",
                         unsigned stub_size = DEFAULT_STUB_SIZE);

// Runs the module on the file `sfx` (as its own file) in `cwd`.
RunResult run_sfx(const std::string& sfx, const std::vector<std::string>& args,
                  const std::string& cwd = "", const std::string& input = "");

// The banner as the module prints it for `own_name`.
std::string banner(const std::string& own_name);

// The lines every run prints before the comment.
std::string run_header(const std::string& sfx, const std::string& own_name,
                       const std::string& date = "1980-00-00 00:00:00");

// The time the module gives a file whose stamp holds these fields: local
// time, as the module converts it.
std::time_t host_time(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                      unsigned second);

// Whether the module makes its output files in `dir` without a name (and so
// leaves no hidden temporary file behind when it is killed): the file system
// takes O_TMPFILE and /proc gives the descriptor a name.
bool makes_nameless_files(const std::string& dir);

}  // namespace test_support
