/*
 * Builds small archives in memory, puts them behind an executable, runs devade-unpack on them and
 * reads back what it left on disk. Entries go through archive_of() to become bytes, elf_sfx() or
 * mz_sfx() puts a program in front, and write_bytes() stores the result for the tool to open.
 * After a run, tree_of() and read_file() show the outcome. The functions share no state but the
 * file system, so each test needs a directory of its own.
 */
#include "tests/unpack/unpack_fixtures.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace unpack_test {

namespace fs = std::filesystem;

zuk::Bytes bytes_of(const std::string& text) { return zuk::Bytes(text.begin(), text.end()); }

zuk::Entry file_entry(const std::string& name, const std::string& content, std::uint32_t stamp) {
    zuk::Entry e;
    e.header.name = name;
    e.header.timestamp = stamp;
    e.content = bytes_of(content);
    return e;
}

zuk::Entry directory_entry(const std::string& name) {
    zuk::Entry e;
    e.header.name = name;
    // Type 3 is the one the listing shows as "dir"; the content stays empty.
    e.header.file_type = 3;
    e.header.file_mode = 0x10;
    e.header.timestamp = STAMP;
    return e;
}

zuk::Bytes archive_of(std::vector<zuk::Entry> entries, const std::string& comment) {
    zuk::Archive a;
    a.main.name = "TEST.ZUK";
    a.main.comment = comment;
    a.main.timestamp = STAMP;
    a.entries = std::move(entries);
    return zuk::archive_bytes(a);
}

zuk::Bytes elf_sfx(const zuk::Bytes& archive) {
    std::ifstream f(DEVADE_BINARY, std::ios::binary);
    zuk::Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    b.insert(b.end(), archive.begin(), archive.end());
    return b;
}

zuk::Bytes mz_sfx(const zuk::Bytes& archive) {
    zuk::Bytes b = zuk::mz_stub(512);
    b.insert(b.end(), archive.begin(), archive.end());
    return b;
}

void write_bytes(const std::string& path, const zuk::Bytes& bytes) {
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file gives an empty string, just as an empty file does; exists() tells them apart.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat() looks at a link itself, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> tree_of(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a missing directory gives an empty list instead of an exception.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), dir).string();
        // is_directory() follows links, so a link to a directory has to be ruled out to go without
        // the slash.
        if (it->is_directory() && !it->is_symlink()) rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

RunResult unpack(const std::vector<std::string>& args, const std::string& cwd, const std::string& input) {
    test_support::RunSpec spec;
    spec.program = DEVADE_UNPACK_BINARY;
    spec.argv0 = "devade-unpack";
    spec.args = args;
    spec.cwd = cwd;
    spec.input = input;
    return test_support::run(spec);
}

// Forks by itself because the child has to give up capabilities before execv(). Only standard
// error and the exit status come back; standard output isn't captured.
RunResult unpack_without_override(const std::vector<std::string>& args, const std::string& cwd) {
    const std::string out_file = cwd + "/.stderr";
    std::vector<std::string> strings = {"devade-unpack"};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (err < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(err, 2);
        for (int sig : {SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
        // Dropping a capability from the bounding set leaves the running process as it is, but
        // root no longer gains it at execv(). Other users lack these powers anyway and may not
        // make this call.
        if (geteuid() == 0)
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) _exit(126);
        execv(DEVADE_UNPACK_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    RunResult r;
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.err = read_file(out_file);
    ::unlink(out_file.c_str());
    return r;
}

}  // namespace unpack_test
