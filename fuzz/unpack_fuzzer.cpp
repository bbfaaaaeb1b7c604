// Fuzz target: devade-unpack's reading of an archive, from the first byte of
// the file to the end marker.  Each input is listed as a table and as JSON,
// tested with a password, and extracted into a scratch directory that is
// emptied afterwards: the locator (ELF, MZ and bare), the header reader, the
// Unix metadata extension, the data path and the output layer all run on
// arbitrary bytes.  Nothing here may crash, leak or write outside the
// scratch directory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "unpack/command_line.h"
#include "unpack/run.h"

namespace {

std::string scratch;
std::string password_file;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/devade-unpack-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    scratch = dir;
    password_file = scratch + "/password";
    FILE* f = std::fopen(password_file.c_str(), "w");
    std::fputs("secret\n", f);
    std::fclose(f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    unpack::Options o;
    o.archive = "/proc/self/fd/" + std::to_string(fd);
    o.quiet = true;
    o.mode = unpack::Mode::list;
    unpack::run(o);
    o.json = o.verbose = true;
    unpack::run(o);
    o.json = o.verbose = false;
    o.mode = unpack::Mode::test;
    o.password_file = password_file;
    unpack::run(o);
    o.mode = unpack::Mode::extract;
    o.overwrite = unpack::Overwrite::always;
    o.directory = scratch + "/out";
    unpack::run(o);
    std::error_code ec;
    std::filesystem::remove_all(o.directory, ec);
    ::close(fd);
    return 0;
}
