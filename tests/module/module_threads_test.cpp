// The module decoding ahead on several threads next to the module on one
// (DEVADE_THREADS=1): each case runs both ways, as real processes in the
// state a shell leaves them, and compares standard output, standard error,
// the exit code and everything the run left on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/fixtures.h"
#include "tests/support/module_runner.h"
#include "tests/support/output_text.h"
#include "tests/support/stream_builder.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;

constexpr unsigned WINDOW = 26624;

zuk::Bytes noise(std::size_t n, unsigned seed) {
    zuk::Bytes b(n);
    unsigned x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Few distinct bytes, so that the encoder finds matches.
        b[i] = static_cast<std::uint8_t>('a' + (x >> 28));
    }
    return b;
}

zuk::Bytes text_bytes(std::size_t n) {
    zuk::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = i % 61 == 60 ? '\n' : static_cast<std::uint8_t>(0x41 + i % 23 + (i % 7 == 0 ? 0x80 : 0));
    return b;
}

zuk::Entry entry(const std::string& name, unsigned method, const zuk::Bytes& content) {
    zuk::Entry e;
    e.header.name = name;
    e.header.timestamp = zuk::dos_timestamp(2003, 4, 5, 6, 7, 8);
    e.header.method = static_cast<std::uint8_t>(method);
    e.content = content;
    return e;
}

// An entry whose only symbol is a match of 10 bytes from 26001 back: before
// its own first byte, into what the entries before it left in the window.
// `before` is everything the run decoded ahead of it, in order; the header
// gets the CRC of the bytes the window then holds, so the entry is OK only
// when the window is right.
// With `long_tail`, matches of the last byte follow, past the size decoded
// ahead in one piece.
zuk::Entry reaching_back(const std::string& name, const std::vector<zuk::Bytes>& before, bool long_tail = false) {
    std::vector<std::uint8_t> ring(WINDOW, 0);
    for (const zuk::Bytes& b : before)
        for (std::size_t n = 0; n < b.size(); ++n) ring[n % WINDOW] = b[n];
    zuk::Bytes content;
    for (unsigned i = 0; i < 10; ++i) content.push_back(ring[(WINDOW - 26001 + i) % WINDOW]);
    constexpr unsigned TAIL_MATCHES = 16400;  // of 256 bytes: over 4 MiB
    test_support::StreamBuilder sb;
    sb.block(long_tail ? 1 + TAIL_MATCHES : 1);
    sb.match(10, 26000);
    if (long_tail) {
        for (unsigned i = 0; i < TAIL_MATCHES; ++i) sb.match(256, 0);
        content.insert(content.end(), std::size_t{TAIL_MATCHES} * 256, content.back());
    }
    zuk::Entry e = entry(name, 1, content);
    e.raw_data = sb.finish();
    return e;
}

// Everything about a tree a run sets: kind, mode, size, time, link count,
// link target, content.
std::string describe(const std::string& root) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        paths.push_back(it->path().string());
    std::sort(paths.begin(), paths.end());
    std::string d;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return "lstat failed: " + path;
        d += path.substr(root.size()) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " ";
        if (S_ISLNK(st.st_mode)) {
            char target[512];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            d += "-> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISREG(st.st_mode)) {
            const zuk::Bytes bytes = zuk::read_file(path);
            d += std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                 std::to_string(bytes.size()) + " " +
                 std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end())));
        }
        d += "\n";
    }
    return d;
}

struct Surroundings {
    std::string input;                       // standard input, a pipe kept open until the end
    rlim_t file_size_limit = RLIM_INFINITY;  // SIGXFSZ at its default
    std::string break_when;                  // SIGINT once standard output holds this
    std::vector<std::string> existing;       // files made in out/ before the run
};

struct Outcome {
    int exit_code = -1;
    int signal = 0;
    std::string out, err, tree;
};

class ModuleThreads : public testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir("threads"); }
    void TearDown() override {
        ::unsetenv("DEVADE_THREADS");
        if (!HasFailure()) test_support::remove_tree(dir_);
    }

    void write(const std::vector<zuk::Entry>& entries) {
        zuk::Archive a;
        a.main.name = "SETUP.ZUK";
        a.entries = entries;
        test_support::write_mz_sfx(dir_, zuk::archive_bytes(a));
    }

    // ./SETUP.EXE in the test's directory, extracting to out/ there.
    Outcome run(const char* threads, const std::vector<std::string>& args, const Surroundings& s) {
        const std::string out_dir = dir_ + "/out";
        test_support::remove_tree(out_dir);
        fs::create_directories(out_dir);
        for (const std::string& name : s.existing) {
            std::ofstream(out_dir + "/" + name) << "old\n";
            const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
            ::utimensat(AT_FDCWD, (out_dir + "/" + name).c_str(), times, 0);
        }
        ::setenv("DEVADE_THREADS", threads, 1);
        std::vector<std::string> argv = {"./SETUP.EXE"};
        argv.insert(argv.end(), args.begin(), args.end());
        const test_support::Exec exec(test_support::module_binary(), argv, true);
        const std::string out_path = dir_ + "/stdout.log", err_path = dir_ + "/stderr.log";
        fs::remove(out_path);  // the previous run's output must not be taken for this one's
        int input[2];
        if (::pipe(input) != 0) return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || ::chdir(dir_.c_str()) != 0) _exit(127);
            ::dup2(input[0], 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            for (int fd = 3; fd < 64; ++fd) ::close(fd);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
            const rlimit limit{s.file_size_limit, s.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
            exec.run();
            _exit(127);
        }
        ::close(input[0]);
        if (!s.input.empty() && ::write(input[1], s.input.data(), s.input.size()) < 0) ADD_FAILURE() << "input";
        if (!s.break_when.empty()) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (read_text(out_path).find(s.break_when) == std::string::npos &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ::kill(pid, SIGINT);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(input[1]);
        Outcome r;
        if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        r.out = read_text(out_path);
        r.err = read_text(err_path);
        r.tree = describe(out_dir);
        return r;
    }

    // The run on one thread and on eight; returns the first.
    Outcome expect_same_runs(const std::vector<std::string>& args, const Surroundings& s = {}) {
        const Outcome one = run("1", args, s);
        const Outcome many = run("8", args, s);
        EXPECT_EQ(one.out, many.out);
        EXPECT_EQ(one.err, many.err);
        EXPECT_EQ(one.exit_code, many.exit_code);
        EXPECT_EQ(one.signal, many.signal);
        EXPECT_EQ(one.tree, many.tree);
        return one;
    }

    std::string dir_;
};

// Compressed entries small and large (above the size decoded ahead in one
// piece: streamed),
// stored ones, text from another system, garbled ones, a CRC that fails,
// data that runs out, and entries whose data reaches before their own
// start, behind entries of every kind.
std::vector<zuk::Entry> mixed_entries() {
    std::vector<zuk::Entry> entries;
    std::vector<zuk::Bytes> decoded;  // what the window has seen, in order
    auto add = [&](zuk::Entry e, bool in_window = true) {
        if (in_window) decoded.push_back(e.content);
        entries.push_back(std::move(e));
    };
    add(entry("SMALL.BIN", 1, noise(700, 1)));
    add(reaching_back("BACK1.BIN", decoded));  // behind a short entry decoded ahead
    add(entry("TWO\\WINDOWS.BIN", 1, noise(3 * WINDOW + 1234, 2)));
    add(reaching_back("BACK2.BIN", decoded));  // behind a long one
    zuk::Entry text = entry("NOTES.TXT", 1, text_bytes(90000));
    text.header.file_type = 1;
    text.header.host_os = 2;
    add(text);
    add(entry("STORED.BIN", 0, noise(40000, 3)));
    add(reaching_back("BACK3.BIN", decoded));  // behind a stored one
    add(reaching_back("BACKLONG.BIN", decoded, true));  // streamed, found reaching back in its first window
    zuk::Entry wrong_crc = entry("WRONGCRC.BIN", 1, noise(30000, 4));
    wrong_crc.header.file_crc = 0x12345678;
    add(wrong_crc);
    zuk::Entry cut = entry("CUT.BIN", 1, noise(60000, 5));
    zuk::Bytes data = zuk::entry_data(cut);
    data.resize(data.size() / 2);
    cut.raw_data = data;
    add(cut, false);
    zuk::Entry long_cut = entry("LONGCUT.BIN", 1, noise(std::size_t{6} << 20, 8));  // streamed, runs out
    zuk::Bytes long_data = zuk::entry_data(long_cut);
    long_data.resize(long_data.size() * 2 / 3);
    long_cut.raw_data = long_data;
    add(long_cut, false);
    zuk::Entry garbled = entry("SECRET.BIN", 1, noise(20000, 6));
    garbled.password = "pw";
    add(garbled, false);
    add(entry("LARGE.BIN", 1, noise((std::size_t{5} << 20) + 77, 7)));
    add(entry("EMPTY.BIN", 1, {}));
    for (int i = 0; i < 40; ++i) add(entry("MANY\\F" + std::to_string(i) + ".BIN", 1, noise(100 + 997 * i, 10 + i)));
    return entries;
}

TEST_F(ModuleThreads, AMixedArchiveRunsAsOnOneThread) {
    // The entries reaching back come before the damaged ones, whose part
    // of the window is not worked out here.
    write(mixed_entries());
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-y", "out/"}, {"-y", "-gpw", "out/"}, {"-t", "-y"}, {"-t", "-y", "-gpw"}, {"-e", "-y", "out/"},
             {"-y", "-i", "out/", "MANY/*.*", "*.TXT"}}) {
        std::string label;
        for (const std::string& a : args) label += a + " ";
        SCOPED_TRACE(label);
        const Outcome r = expect_same_runs(args);
        // The window was carried over entries decoded ahead: every entry
        // reaching back is OK.
        for (const char* back : {"BACK1.BIN", "BACK2.BIN", "BACK3.BIN", "BACKLONG.BIN"}) {
            const std::size_t at = r.out.find(back);
            if (at == std::string::npos) continue;
            const std::size_t verdict = r.out.find('\n', r.out.find("bytes, ", at));
            EXPECT_EQ(r.out.substr(verdict - 5, 5), "OK   ") << back << "\n" << r.out;
        }
    }
}

TEST_F(ModuleThreads, AnEntryLargerThanItsRingRunsAsOnOneThread) {
    // Above 48 MiB an entry streams through a ring that wraps, its worker
    // waiting for room; the window after it comes from the ring's last
    // bytes, and the entries behind it decode meanwhile.
    std::vector<zuk::Entry> entries;
    std::vector<zuk::Bytes> decoded;
    entries.push_back(entry("HUGE.TXT", 1, text_bytes((std::size_t{50} << 20) + 4321)));
    decoded.push_back(entries.back().content);
    entries.push_back(reaching_back("BACK.BIN", decoded));
    entries.push_back(entry("LARGE.BIN", 1, noise((std::size_t{5} << 20) + 99, 21)));
    entries.push_back(entry("SMALL.BIN", 1, noise(5000, 22)));
    write(entries);
    for (const auto& args : std::vector<std::vector<std::string>>{{"-y", "out/"}, {"-t", "-y"}}) {
        const Outcome r = expect_same_runs(args);
        const std::size_t at = r.out.find("BACK.BIN");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::size_t verdict = r.out.find('\n', r.out.find("bytes, ", at));
        EXPECT_EQ(r.out.substr(verdict - 5, 5), "OK   ") << r.out;
    }
}

TEST_F(ModuleThreads, BadDataEndsTheRunAtTheSameEntry) {
    std::vector<zuk::Entry> entries;
    for (int i = 0; i < 6; ++i) entries.push_back(entry("F" + std::to_string(i) + ".BIN", 1, noise(20000, i)));
    zuk::Entry bad = entry("BAD.BIN", 1, noise(20000, 9));
    bad.raw_data = zuk::Bytes(3000, 0xFF);
    entries.insert(entries.begin() + 3, bad);
    write(entries);
    const Outcome r = expect_same_runs({"-y", "out/"});
    EXPECT_NE(r.out.find("Bad file data"), std::string::npos) << r.out;
}

TEST_F(ModuleThreads, LinksDirectoriesAndModesFromThePackerRunAsOnOneThread) {
    const std::string src = dir_ + "/src";
    fs::create_directories(src + "/sub/deeper");
    fs::create_directories(src + "/empty");
    for (int i = 0; i < 30; ++i) {
        const zuk::Bytes content = noise(300 + 2311 * static_cast<std::size_t>(i), 50 + i);
        zuk::write_file(src + (i % 3 == 0 ? "/sub/" : i % 3 == 1 ? "/sub/deeper/" : "/") + "f" + std::to_string(i),
                        content, i % 4 == 0);
    }
    ASSERT_EQ(::symlink("sub/f0", (src + "/to-f0").c_str()), 0);
    ASSERT_EQ(::symlink("deeper", (src + "/sub/to-deeper").c_str()), 0);
    ASSERT_EQ(::link((src + "/f2").c_str(), (src + "/sub/second-name-of-f2").c_str()), 0);
    ASSERT_EQ(::chmod((src + "/f5").c_str(), 0600), 0);
    test_support::RunSpec pack;
    pack.program = DEVADE_PACK_BINARY;
    pack.args = {"-q", "-f", "-o", dir_ + "/SETUP.EXE", src};
    const test_support::RunResult packed = test_support::run(pack);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    expect_same_runs({"-y", "out/"});
    expect_same_runs({"-t", "-y"});
}

TEST_F(ModuleThreads, ABreakAtAQuestionEndsTheRunAsOnOneThread) {
    // The question for an existing file comes while later entries are
    // decoded ahead; the break there ends the run the same way.
    std::vector<zuk::Entry> entries;
    for (int i = 0; i < 12; ++i) entries.push_back(entry("F" + std::to_string(i) + ".BIN", 1, noise(30000, i)));
    write(entries);
    Surroundings s;
    s.input = "y\n";
    s.existing = {"F4.BIN"};
    s.break_when = "Overwrite? ";
    const Outcome r = expect_same_runs({"out/"}, s);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Break signaled!"), std::string::npos) << r.out;
}

TEST_F(ModuleThreads, AFullDiskEndsTheRunAsOnOneThread) {
    // Under a file-size limit the third file's write fails: the same
    // message, the partial file gone, the files before it whole.
    std::vector<zuk::Entry> entries;
    for (int i = 0; i < 8; ++i)
        entries.push_back(entry("F" + std::to_string(i) + ".BIN", 1, noise(i == 2 ? 300000 : 20000, i)));
    write(entries);
    Surroundings s;
    s.file_size_limit = 200000;
    const Outcome r = expect_same_runs({"-y", "out/"}, s);
    EXPECT_NE(r.out.find("Can't write file!  Disk full?"), std::string::npos) << r.out;
    EXPECT_EQ(r.tree.find("F2.BIN"), std::string::npos) << r.tree;
}

}  // namespace
