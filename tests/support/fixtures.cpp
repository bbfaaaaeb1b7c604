/*
 * Puts self-extractors on disk, runs them, and works out what a run should show: its opening
 * lines, its file times, and whether output files can be made without a name. The expected banner
 * comes from calling print_banner in the test process, which borrows the global `own_path` for the
 * call.
 */
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "state/options.h"
#include "state/run_state.h"

namespace test_support {

std::string write_mz_sfx(const std::string& dir, const zuk::Bytes& archive,
                         const std::string& name, unsigned stub_size) {
    zuk::Bytes file = zuk::mz_stub(stub_size);
    file.insert(file.end(), archive.begin(), archive.end());
    std::string path = dir + "/" + name;
    zuk::write_file(path, file);
    return path;
}

RunResult run_sfx(const std::string& sfx, const std::vector<std::string>& args,
                  const std::string& cwd, const std::string& input) {
    RunSpec spec;
    spec.argv0 = sfx;
    spec.args = args;
    spec.cwd = cwd;
    spec.input = input;
    return run(spec);
}

std::string banner(const std::string& name) {
    std::string saved = own_path;
    std::snprintf(own_path, sizeof own_path, "%s", name.c_str());
    own_name = own_path;
    testing::internal::CaptureStdout();
    print_banner();
    std::fflush(stdout);
    std::string text = testing::internal::GetCapturedStdout();
    // `own_name` still points at `own_path`, so putting the old text back restores both.
    std::snprintf(own_path, sizeof own_path, "%s", saved.c_str());
    return text;
}

std::string run_header(const std::string& sfx, const std::string& name, const std::string& date) {
    return banner(name) + "Processing archive: " + sfx + "\n" + "Archive date      : " + date + "\n";
}

std::time_t host_time(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                      unsigned second) {
    struct tm tm {};
    tm.tm_year = static_cast<int>(year) - 1900;
    tm.tm_mon = static_cast<int>(month) - 1;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_sec = static_cast<int>(second);
    // Lets mktime decide whether daylight saving time applies. It also normalizes fields out of
    // range: month 0 and day 0 of 1980 become 30 November 1979.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

bool makes_nameless_files(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string name = dir + "/.nameless-probe";
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    // Follows the /proc link to name the open file itself. An existing file of the probe's name
    // makes this fail, and it is then not deleted below.
    const bool linked = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    ::close(fd);
    if (linked) ::unlink(name.c_str());
    return linked;
}

}  // namespace test_support
