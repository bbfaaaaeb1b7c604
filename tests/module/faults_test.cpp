// Extraction under faults of its surroundings: a real file system that fills
// up, an output directory that turns read-only, an archive file that shrinks
// while it is read, break signals at random moments, closed standard
// descriptors, a file-size limit and standard output that fails.  Each run
// must end with its exit code and message, keep every file it finished
// complete, and leave nothing half written behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/output_text.h"
#include "tests/support/fixtures.h"
#include "tests/support/module_runner.h"
#include "tests/support/stream_builder.h"
#include "tests/support/archive_builder.h"

namespace {

using test_support::read_text;
using test_support::write_text;
using test_support::printed;
using test_support::files_line;
using test_support::errors_line;
using test_support::size_field;
using test_support::pad12;

namespace fs = std::filesystem;

// Bytes that neither repeat nor compress much, so that compressed entries
// are about as long as stored ones.
zuk::Bytes noise(std::size_t n, std::uint32_t seed) {
    zuk::Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<std::uint8_t>(x >> 23);
    }
    return b;
}

// Text with line feeds and bytes above 0x7F (kept: the entries come from
// MS-DOS).
zuk::Bytes text_content(std::size_t n) {
    zuk::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = i % 61 == 60 ? '\n' : static_cast<std::uint8_t>(0x41 + i % 23 + (i % 7 == 0 ? 0x80 : 0));
    return b;
}

// What a text entry of these bytes looks like on disk.
zuk::Bytes text_on_disk(const zuk::Bytes& content) {
    zuk::Bytes disk;
    for (std::uint8_t c : content) {
        if (c == '\n') disk.push_back('\r');
        disk.push_back(c);
    }
    return disk;
}

enum Kind { stored, compressed, text };

const std::uint32_t STAMP = zuk::dos_timestamp(2003, 4, 5, 6, 7, 8);
// STAMP as the host time the module gives the file.
const std::time_t STAMP_TIME = test_support::host_time(2003, 4, 5, 6, 7, 8);

zuk::Entry entry(const std::string& name, Kind kind, const zuk::Bytes& content) {
    zuk::Entry e;
    e.header.name = name;
    e.header.timestamp = STAMP;
    e.header.method = kind == compressed ? 1 : 0;
    e.header.file_type = kind == text ? 1 : 0;
    e.content = content;
    return e;
}

zuk::Entry small(const std::string& name, const std::string& content) {
    return entry(name, stored, zuk::Bytes(content.begin(), content.end()));
}

// The bytes an extracted entry leaves on disk.
zuk::Bytes on_disk(const zuk::Entry& e) { return e.header.file_type == 1 ? text_on_disk(e.content) : e.content; }

// The lines of one entry extracted to `output` with -i or -d (no percentages).
std::string extracted(const zuk::Entry& e, const std::string& output, const std::string& verdict = "OK   \n") {
    const std::string& name = e.header.name;
    std::string text = "Extracting " + (output == name ? name : pad12(name) + " to " + output) + "\n";
    text += e.header.method != 0 ? "Uncompressing " : "Unstoring     ";
    return text + size_field(e.content.size()) + verdict;
}

// The lines of an entry whose extraction ends the run.
std::string broken_off(const zuk::Entry& e, const std::string& output, const std::string& message) {
    return extracted(e, output, "\n" + message + "\n");
}

// The byte offset, in an archive made of `entries`, just behind the data of
// the last of them.
std::size_t end_of_data(const std::vector<zuk::Entry>& entries) {
    zuk::Archive a;
    a.main.name = "SETUP.ZUK";
    a.entries = entries;
    a.end_marker = false;
    return zuk::archive_bytes(a).size();
}

// --- Starting the module -------------------------------------------------------------------

struct Ended {
    int exit_code = -1;  // -1 when killed by a signal
    int signal = 0;
};

// The module as a child of the test, with its standard output and error in a
// file and its standard input closed off.  With `honour_permissions` a child
// run as root loses the capabilities that override file permissions, so that
// a read-only directory is read-only for it (and for what it starts).
pid_t start_module(const std::string& argv0, const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& out_file, bool honour_permissions = false) {
    std::vector<std::string> argv = {argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    const test_support::Exec exec(test_support::module_binary(), argv, true);
    pid_t pid = fork();
    if (pid != 0) return pid;
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    if (honour_permissions && geteuid() == 0) {
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) _exit(126);
    }
    exec.run();
    _exit(127);
}

Ended wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Ended e;
    if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    return e;
}

// True once the process catches all three break signals, that is once its
// handler is in place.
bool catches_break_signals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        unsigned long long wanted = 1ull << (SIGINT - 1) | 1ull << (SIGTERM - 1) | 1ull << (SIGHUP - 1);
        return (mask & wanted) == wanted;
    }
    return false;
}

// A runner (qemu-user) catches every signal itself, so what the process
// shows of its handlers is the runner's: when the module's own are in place
// can't be seen.  Signal handling is the same on every processor; the tests
// that need that moment run where the module runs directly.
#define SKIP_THROUGH_A_RUNNER()                                                       \
    if (test_support::through_runner())                                               \
        GTEST_SKIP() << "started through a runner, whose signal handlers hide the module's"

class Faults : public testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir("faults"); }
    void TearDown() override {
        if (!HasFailure()) test_support::remove_tree(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // SETUP.EXE in the test's directory, started as "./SETUP.EXE" from
    // there, which keeps the display program's command tail short.
    void write(const std::vector<zuk::Entry>& entries) {
        zuk::Archive a;
        a.main.name = "SETUP.ZUK";
        a.entries = entries;
        test_support::write_mz_sfx(dir_, zuk::archive_bytes(a));
    }
    std::string header() const { return test_support::run_header("./SETUP.EXE", "SETUP.EXE"); }
    Ended run(const std::vector<std::string>& args, bool honour_permissions = false) {
        return wait_for(start_module("./SETUP.EXE", args, dir_, path("out.log"), honour_permissions));
    }
    std::string output() const { return read_text(path("out.log")); }

    // A display program (run at every progress report, the module waiting)
    // that runs `action` once, at the first report of `name` after some of
    // its data was written.
    void on_first_report_of(const std::string& name, const std::string& action) {
        std::string script = "#!/bin/sh\nif [ \"$2\" = " + name + " ] && [ \"$4\" != 0 ] && [ ! -e done.flag ]; then\n"
                             "  touch done.flag\n  " + action + "\nfi\n";
        write_text(path("ZUK$DISP.EXE"), script);
        ASSERT_EQ(chmod(path("ZUK$DISP.EXE").c_str(), 0755), 0);
    }

    std::string dir_;
};

// Files in a directory tree, relative to it, with their contents.
std::map<std::string, zuk::Bytes> files_under(const std::string& dir) {
    std::map<std::string, zuk::Bytes> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) files[fs::relative(it->path(), dir).string()] = zuk::read_file(it->path().string());
    return files;
}

// --- A file system that is really full ---------------------------------------------------

// Runs `body` in a child process with its own mount namespace, in which a
// tmpfs with the given options is mounted on `mount_point`; the child's exit
// code is returned, or a reason in `skip` when no such file system could be
// made (no privilege for a mount namespace, not even through a user
// namespace).  The mount disappears with the child.
int in_small_file_system(const std::string& mount_point, const std::string& options, void (*body)(void*), void* data,
                         std::string* skip) {
    int reason[2];
    if (pipe(reason) != 0) {
        *skip = "pipe failed";
        return -1;
    }
    uid_t uid = geteuid();
    gid_t gid = getegid();
    pid_t pid = fork();
    if (pid == 0) {
        close(reason[0]);
        auto fail = [&](const char* why) {
            ssize_t n = ::write(reason[1], why, std::strlen(why));
            (void)n;
            _exit(125);
        };
        if (unshare(CLONE_NEWNS) != 0) {
            // Without privilege a user namespace gives one, for mounts that
            // only this child sees.
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("no mount namespace can be made here");
            write_text("/proc/self/setgroups", "deny");
            write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mounts can't be made private");
        if (mount("devade", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) fail("tmpfs can't be mounted");
        close(reason[1]);
        body(data);
        _exit(0);
    }
    close(reason[1]);
    char text[128] = {};
    ssize_t n = ::read(reason[0], text, sizeof text - 1);
    close(reason[0]);
    Ended e = wait_for(pid);
    if (n > 0) *skip = text;
    return e.exit_code;
}

TEST_F(Faults, FullFileSystemEndsTheRunAndKeepsOnlyFinishedFiles) {
    // The target is a tmpfs of 64 KiB.  An entry that doesn't fit fails in
    // one of its writes, or at the last flush when its bytes are buffered
    // until then; when no inode is left, the file can't even be made, which
    // is an error of that entry only.
    struct Case {
        const char* label;
        const char* options;
        Kind kind;
        std::size_t size;
        std::size_t filler;  // bytes taken before the run
        bool open_fails;
    } cases[] = {
        {"stored", "size=64k", stored, 300000, 0, false},
        {"compressed", "size=64k", compressed, 300000, 0, false},
        {"text, one character at a time", "size=64k", text, 300000, 0, false},
        {"buffered until the last flush", "size=64k", stored, 20000, 48 * 1024, false},
        {"no inode left", "size=64k,nr_inodes=2", stored, 20000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        zuk::Entry first = entry("FIRST.BIN", compressed, noise(3000, 1));
        zuk::Entry big = entry("BIG.BIN", c.kind, c.kind == text ? text_content(c.size) : noise(c.size, 2));
        zuk::Entry after = small("AFTER.TXT", "after");
        write({first, big, after});
        const std::string target = path("target");
        fs::create_directories(target);

        struct Job {
            std::string dir, target;
            std::size_t filler;
        } job{dir_, target, c.filler};
        auto body = [](void* data) {
            Job* j = static_cast<Job*>(data);
            if (j->filler != 0) zuk::write_file(j->target + "/FILLER", zuk::Bytes(j->filler, 0));
            Ended e = wait_for(start_module("./SETUP.EXE", {"-y", "-i", "target/"}, j->dir, j->dir + "/out.log"));
            // The mount goes with this process: keep a copy of what it holds.
            std::error_code ec;
            fs::copy(j->target, j->dir + "/seen", fs::copy_options::recursive, ec);
            write_text(j->dir + "/exit.log", std::to_string(e.exit_code));
        };
        std::string skip;
        int code = in_small_file_system(target, c.options, body, &job, &skip);
        if (!skip.empty()) GTEST_SKIP() << "no small file system: " << skip;
        ASSERT_EQ(code, 0);

        std::string expected = header() + extracted(first, "target\\FIRST.BIN");
        std::map<std::string, zuk::Bytes> left = {{"FIRST.BIN", first.content}};
        if (c.open_fails) {
            expected += "Can't open target\\BIG.BIN\nSkipped BIG.BIN\nCan't open target\\AFTER.TXT\nSkipped AFTER.TXT\n" +
                        files_line(1) + errors_line(2);
        } else {
            expected += broken_off(big, "target\\BIG.BIN", "Can't write file!  Disk full?");
        }
        if (c.filler != 0) left["FILLER"] = zuk::Bytes(c.filler, 0);
        EXPECT_EQ(output(), expected);
        EXPECT_EQ(read_text(path("exit.log")), "1");
        EXPECT_EQ(files_under(path("seen")), left);
        for (const char* name : {"seen", "exit.log", "out.log", "target"}) test_support::remove_tree(path(name));
    }
}

// --- An output directory that turns read-only ------------------------------------------------

TEST_F(Faults, OutputDirectoryTurningReadOnlyEndsTheRunWhenAFileCantTakeItsName) {
    // The display program takes the write permission away from the target
    // while BIG.BIN is written.  The open file can still be written, as on
    // DOS, but it can't take its name in that directory: the run ends with
    // the write failure and no BIG.BIN.  Made without a name, it goes with
    // its descriptor; made under a temporary name, that file can't be
    // removed from the read-only directory either, and stays, hidden.  A
    // child run as root drops the capabilities that would ignore the
    // permission.
    zuk::Entry first = small("FIRST.TXT", "first");
    zuk::Entry big = entry("BIG.BIN", stored, noise(100000, 3));
    zuk::Entry late = small("LATE.TXT", "late");
    write({first, big, late});
    fs::create_directories(path("out"));
    on_first_report_of("BIG.BIN", "chmod 555 out");
    Ended e = run({"-y", "-d", "out/"}, true);
    chmod(path("out").c_str(), 0755);
    if (e.exit_code == 126) GTEST_SKIP() << "running as root, and the permission override can't be given up";

    EXPECT_EQ(output(), header() + extracted(first, "out\\FIRST.TXT") +
                            broken_off(big, "out\\BIG.BIN", "Can't write file!  Disk full?"));
    EXPECT_EQ(e.exit_code, 1);
    std::map<std::string, zuk::Bytes> left = files_under(path("out"));
    const bool nameless = test_support::makes_nameless_files(path("out"));
    ASSERT_EQ(left.size(), nameless ? 1u : 2u);
    EXPECT_EQ(left["FIRST.TXT"], first.content);
    if (!nameless) {
        EXPECT_EQ(left.begin()->first.rfind(".devade\\", 0), 0u);
    }
}

// --- An archive that shrinks while it is read ------------------------------------------------

TEST_F(Faults, ArchiveCutWhileBeingReadEndsTheRun) {
    // The display program cuts SETUP.EXE during BIG.BIN.  A stored copy
    // meets the end at its next read; compressed data is read as bytes of 255
    // past the end (no message on that path), which the code tables then
    // reject.  A cut just behind the entry spares it and stops the run at
    // the next header.
    enum Cut { inside, to_nothing, behind };
    struct Case {
        const char* label;
        Kind kind;
        Cut cut;
        const char* message;
    } cases[] = {
        {"stored, cut inside", stored, inside, "Can't read file!  Damaged file?"},
        {"stored, cut to nothing", stored, to_nothing, "Can't read file!  Damaged file?"},
        {"compressed, cut inside", compressed, inside, "Bad file data"},
        {"stored, cut behind the entry", stored, behind, "Can't read file!  Damaged file?"},
        {"compressed, cut behind the entry", compressed, behind, "Can't read file!  Damaged file?"},
    };
    if (std::system("command -v truncate > /dev/null") != 0) GTEST_SKIP() << "no truncate command for the display program";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        zuk::Entry first = entry("FIRST.BIN", compressed, noise(5000, 4));
        zuk::Entry big = entry("BIG.BIN", c.kind, noise(300000, 5));
        // Short blocks, so that the bytes of 255 after a cut soon reach a
        // block header, whose lengths they make inconsistent; within a block
        // they may well decode as plain symbols.
        big.encoder.block_symbols = 4096;
        zuk::Entry after = small("AFTER.TXT", "after");
        write({first, big, after});
        const long big_end = static_cast<long>(test_support::DEFAULT_STUB_SIZE + end_of_data({first, big}));
        const long size = c.cut == to_nothing ? 0 : c.cut == inside ? big_end - 150000 : big_end;
        on_first_report_of("BIG.BIN", "truncate -s " + std::to_string(size) + " SETUP.EXE");
        fs::create_directories(path("out"));
        Ended e = run({"-y", "-d", "out/"});

        std::string expected = header() + extracted(first, "out\\FIRST.BIN");
        std::map<std::string, zuk::Bytes> left = {{"FIRST.BIN", first.content}};
        if (c.cut == behind) {
            expected += extracted(big, "out\\BIG.BIN") + "\n" + c.message + "\n";
            left["BIG.BIN"] = big.content;
        } else {
            expected += broken_off(big, "out\\BIG.BIN", c.message);
        }
        EXPECT_EQ(output(), expected);
        EXPECT_EQ(e.exit_code, 1);
        EXPECT_EQ(files_under(path("out")), left);
        EXPECT_EQ(fs::file_size(path("SETUP.EXE")), static_cast<std::uintmax_t>(size));
        test_support::remove_tree(path("out"));
        fs::remove(path("done.flag"));
    }
}

// --- Break signals at random moments -----------------------------------------------------------

TEST_F(Faults, BreakSignalsAtRandomMomentsLeaveOnlyWholeFiles) {
    SKIP_THROUGH_A_RUNNER();
    // Stored, compressed and text entries, some in a directory.  Each run
    // gets one signal after a random delay, counted from the moment the
    // module has its handler in place.  A run that was over before the
    // signal came must be complete; any other ends with the break message,
    // every file it wrote whole, with its stamp, and no partial file.
    std::vector<zuk::Entry> entries;
    const Kind kinds[] = {stored, compressed, text};
    for (int i = 0; i < 9; ++i) {
        Kind kind = kinds[i % 3];
        std::string name = (i % 2 ? "D\\F" : "F") + std::to_string(i) + ".BIN";
        entries.push_back(entry(name, kind, kind == text ? text_content(150000) : noise(200000 + 1000 * i, 10 + i)));
    }
    write(entries);

    std::map<std::string, zuk::Bytes> complete;
    for (const auto& en : entries) {
        std::string host = en.header.name;
        for (char& ch : host)
            if (ch == '\\') ch = '/';
        complete[host] = on_disk(en);
    }
    // One whole run, to scale the delays to the run's length.
    fs::create_directories(path("out"));
    auto t0 = std::chrono::steady_clock::now();
    Ended whole = run({"-y", "-i", "out/"});
    auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    ASSERT_EQ(whole.exit_code, 0) << output();
    ASSERT_EQ(files_under(path("out")), complete);

    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay(0, length.count() + length.count() / 5);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    int broken = 0;
    for (int run_number = 0; run_number < 30; ++run_number) {
        SCOPED_TRACE("run " + std::to_string(run_number));
        test_support::remove_tree(path("out"));
        fs::create_directories(path("out"));
        pid_t pid = start_module("./SETUP.EXE", {"-y", "-i", "out/"}, dir_, path("out.log"));
        bool ended_early = false;
        int status = 0;
        while (!catches_break_signals(pid)) {
            // Should the test be held up so long that the run is over before
            // its handler was seen, the run counts as one that ended before
            // the signal.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended_early = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        Ended e;
        if (ended_early) {
            e.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            kill(pid, signals[run_number % 3]);
            e = wait_for(pid);
        }

        std::map<std::string, zuk::Bytes> left = files_under(path("out"));
        std::string out = output();
        ASSERT_EQ(e.signal, 0) << out;
        if (e.exit_code == 0) {
            EXPECT_EQ(left, complete);
            EXPECT_EQ(out.substr(out.size() - files_line(9).size()), files_line(9));
            continue;
        }
        ++broken;
        EXPECT_EQ(e.exit_code, 1) << out;
        const std::string ending = "\nBreak signaled!\n";
        ASSERT_GE(out.size(), ending.size()) << out;
        EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
        // The files left are the first ones of the archive, each whole, as
        // many as were reported OK; one more when the break came after a
        // file had taken its name and before its verdict.  No temporary file
        // is left.
        std::size_t ok = 0;
        for (std::size_t at = out.find("OK   \n"); at != std::string::npos; at = out.find("OK   \n", at + 1)) ++ok;
        ASSERT_TRUE(left.size() == ok || left.size() == ok + 1) << out;
        for (std::size_t i = 0; i < left.size(); ++i) {
            std::string host = entries[i].header.name;
            for (char& ch : host)
                if (ch == '\\') ch = '/';
            EXPECT_EQ(left[host], complete[host]) << host;
            struct stat st {};
            ASSERT_EQ(stat(path("out/" + host).c_str(), &st), 0) << host;
            EXPECT_EQ(st.st_mtime, STAMP_TIME) << host;
        }
    }
    // Most delays fall inside the run; if none did, nothing was tested.
    EXPECT_GT(broken, 0);
}

TEST_F(Faults, BreakEndsTheTestOfAHugeEntryInsideIt) {
    SKIP_THROUGH_A_RUNNER();
    // Blocks of 65536 matches of 256 bytes whose codes take no bits: each
    // block header of 54 bits stands for 16 MiB, and 128 of them for almost
    // 2 GiB.  Tested with the indicator off, the entry makes no console or
    // file call, yet a break must end it before its verdict.
    test_support::StreamBuilder blocks;
    for (int i = 0; i < 128; ++i) {
        blocks.raw(0, 16);    // 65536 symbols
        blocks.raw(0, 10);    // pre-code: one value, no bits
        blocks.raw(0, 9);
        blocks.raw(509, 9);   // literal/length: a match of 256, no bits
        blocks.raw(0, 10);    // distance: class 0, no bits
    }
    zuk::Entry e = entry("HUGE.BIN", compressed, {});
    e.raw_data = blocks.finish();
    e.header.original_size = 0x7FFFFFF0u;
    write({e});
    pid_t pid = start_module("./SETUP.EXE", {"-t", "-i"}, dir_, path("out.log"));
    // Decoding all of it takes many seconds of processor time; a module that
    // only sees the break at the verdict is stopped by this limit instead.
    const struct rlimit cpu = {4, 4};
    ASSERT_EQ(prlimit(pid, RLIMIT_CPU, &cpu, nullptr), 0);
    while (!catches_break_signals(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGINT);
    Ended ended = wait_for(pid);
    const std::string out = output();
    EXPECT_EQ(ended.exit_code, 1) << out;
    EXPECT_EQ(out.find("Data error!"), std::string::npos) << out;
    const std::string ending = "2147483632 bytes, \nBreak signaled!\n";
    ASSERT_GE(out.size(), ending.size()) << out;
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
}

// --- The module started without standard descriptors, under a file-size
// limit, or with standard output that fails --------------------------------------------------
//
// The way a daemon, a cron job or a careless shell may start it, each run a
// real process in that state.

struct Surroundings {
    std::vector<int> closed;          // descriptors the module starts without
    std::string stdout_path;          // standard output; "" for out.log in the directory
    bool stdout_unread_pipe = false;  // standard output a pipe whose reader has gone
    rlim_t file_size_limit = RLIM_INFINITY;
};

struct Outcome {
    int exit_code = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out, err;
};

// Starts ./SETUP.EXE in `dir` with every signal at its default, as a shell
// leaves them (the test runner may ignore SIGPIPE and SIGXFSZ, and children
// inherit that), standard input from /dev/null unless closed.
Outcome run_in(const std::string& dir, const std::vector<std::string>& args, const Surroundings& s) {
    std::vector<std::string> argv = {"./SETUP.EXE"};
    argv.insert(argv.end(), args.begin(), args.end());
    const test_support::Exec exec(test_support::module_binary(), argv, true);
    const std::string out_path = s.stdout_path.empty() ? dir + "/out.log" : s.stdout_path;
    const std::string err_path = dir + "/err.log";
    int unread[2] = {-1, -1};
    if (s.stdout_unread_pipe && pipe(unread) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = s.stdout_unread_pipe ? unread[1] : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
        if (s.stdout_unread_pipe) close(unread[0]);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd = 3; fd < 64; ++fd) close(fd);
        for (int fd : s.closed) close(fd);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        rlimit limit{s.file_size_limit, s.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        exec.run();
        _exit(127);
    }
    if (s.stdout_unread_pipe) {
        close(unread[0]);
        close(unread[1]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome e;
    if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    if (s.stdout_path.empty() && !s.stdout_unread_pipe) e.out = read_text(out_path);
    e.err = read_text(err_path);
    return e;
}

zuk::Bytes repeated(const std::string& text, std::size_t times) {
    zuk::Bytes b;
    for (std::size_t i = 0; i < times; ++i) b.insert(b.end(), text.begin(), text.end());
    return b;
}

// --- Closed standard descriptors -------------------------------------------------------------

TEST_F(Faults, ClosedStandardDescriptorsAreNeverTakenByFiles) {
    // The first entry is all "Y" answers: read as standard input it would
    // say Yes to every question.  Console text must not reach the files, and
    // a closed standard input is an ended one.
    const zuk::Bytes answers = repeated("Y\n", 20000);
    const zuk::Bytes second = repeated("second file\n", 50);
    write({entry("ANSWERS.TXT", stored, answers), entry("SECOND.TXT", stored, second)});
    struct Case {
        std::vector<int> closed;
        std::vector<std::string> args;
        bool extracted;
        std::string err;  // what standard error holds, when it is open
    } cases[] = {
        {{0}, {}, false, ""},
        {{1}, {"-y"}, true, ""},
        {{0, 1}, {"-y"}, true, ""},
        {{0, 1}, {}, false, ""},
        {{0, 1, 2}, {"-y"}, true, ""},
        {{2}, {"-y"}, true, ""},
    };
    for (const Case& c : cases) {
        std::string label = "closed";
        for (int fd : c.closed) label += " " + std::to_string(fd);
        for (const auto& a : c.args) label += " " + a;
        SCOPED_TRACE(label);
        fs::remove(path("ANSWERS.TXT"));
        fs::remove(path("SECOND.TXT"));
        Surroundings s;
        s.closed = c.closed;
        Outcome e = run_in(dir_, c.args, s);
        EXPECT_EQ(e.signal, 0);
        if (c.extracted) {
            EXPECT_EQ(e.exit_code, 0);
            EXPECT_EQ(zuk::read_file(path("ANSWERS.TXT")), answers);
            EXPECT_EQ(zuk::read_file(path("SECOND.TXT")), second);
        } else {
            EXPECT_EQ(e.exit_code, 1);
            EXPECT_FALSE(fs::exists(path("ANSWERS.TXT")));
            EXPECT_FALSE(fs::exists(path("SECOND.TXT")));
            bool stdout_open = std::find(c.closed.begin(), c.closed.end(), 1) == c.closed.end();
            if (stdout_open) {
                EXPECT_EQ(e.out, header() + "Continue extraction? \nNo answer: standard input has ended\n");
            }
        }
        if (std::find(c.closed.begin(), c.closed.end(), 2) == c.closed.end()) {
            EXPECT_EQ(e.err, c.err);
        }
    }
}

// --- A file-size limit ---------------------------------------------------------------------------

TEST_F(Faults, FileSizeLimitFailsTheWriteAndKeepsTheOldFile) {
    // Under `ulimit -f` the big entry can't be written whole: the run ends
    // with the write failure, the old file of that name is untouched, and
    // nothing half written is left.
    zuk::Entry first = entry("FIRST.TXT", stored, repeated("first\n", 10));
    zuk::Entry big = entry("BIG.BIN", compressed, repeated("0123456789abcdef", 20000));
    zuk::Entry after = entry("AFTER.TXT", stored, repeated("after\n", 10));
    write({first, big, after});
    write_text(path("BIG.BIN"), "the old file");
    Surroundings s;
    s.file_size_limit = 100000;
    Outcome e = run_in(dir_, {"-y", "-i"}, s);
    EXPECT_EQ(e.signal, 0);
    EXPECT_EQ(e.exit_code, 1);
    const std::string tail = "Extracting BIG.BIN\nUncompressing     320000 bytes, \nCan't write file!  Disk full?\n";
    ASSERT_GE(e.out.size(), tail.size()) << e.out;
    EXPECT_EQ(e.out.substr(e.out.size() - tail.size()), tail);
    EXPECT_EQ(zuk::read_file(path("FIRST.TXT")), first.content);
    EXPECT_EQ(read_text(path("BIG.BIN")), "the old file");
    std::vector<std::string> left;
    for (const auto& f : fs::directory_iterator(dir_)) left.push_back(f.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"BIG.BIN", "FIRST.TXT", "SETUP.EXE", "err.log", "out.log"}));
}

// --- Standard output that fails ------------------------------------------------------------------

TEST_F(Faults, LostOutputMakesTheRunFailButTheRunGoesOn) {
    const zuk::Bytes content = repeated("data\n", 100);
    write({entry("A.TXT", stored, content), entry("B.TXT", stored, content)});
    const std::string lost = "Can't write to standard output: No space left on device\n";
    struct Case {
        const char* label;
        std::vector<std::string> args;
        bool full, unread;
        int exit_code;
        std::string err;
        bool extracts;
    } cases[] = {
        {"listing to a full device", {"-l"}, true, false, 1, lost, false},
        {"extraction to a full device", {"-y"}, true, false, 1, lost, true},
        {"listing into a pipe nobody reads", {"-l"}, false, true, 0, "", false},
        {"extraction into a pipe nobody reads", {"-y"}, false, true, 0, "", true},
    };
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(path("A.TXT"));
        fs::remove(path("B.TXT"));
        Surroundings s;
        if (c.full) s.stdout_path = "/dev/full";
        s.stdout_unread_pipe = c.unread;
        Outcome e = run_in(dir_, c.args, s);
        EXPECT_EQ(e.signal, 0);
        EXPECT_EQ(e.exit_code, c.exit_code);
        EXPECT_EQ(e.err, c.err);
        if (c.extracts) {
            EXPECT_EQ(zuk::read_file(path("A.TXT")), content);
            EXPECT_EQ(zuk::read_file(path("B.TXT")), content);
        }
    }
}

}  // namespace
