// The module started the way a daemon, a cron job or a careless shell may
// start it: standard descriptors closed, a file-size limit with SIGXFSZ at
// its default, standard output on a full device or a pipe nobody reads.
// Each run is a real process in that state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/output_text.h"
#include "writer/archive_writer.h"

namespace {

namespace fs = std::filesystem;
using test_support::files_line;
using test_support::read_text;
using test_support::write_text;

struct Surroundings {
    std::vector<int> closed;          // descriptors the module starts without
    std::string stdout_path;          // standard output; "" for out.log in the directory
    bool stdout_unread_pipe = false;  // standard output a pipe whose reader has gone
    rlim_t file_size_limit = RLIM_INFINITY;
};

struct Ended {
    int exit_code = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out, err;
};

// Starts ./SETUP.EXE in `dir` with every signal at its default, as a shell
// leaves them (the test runner may ignore SIGPIPE and SIGXFSZ, and children
// inherit that), standard input from /dev/null unless closed.
Ended run_module(const std::string& dir, const std::vector<std::string>& args, const Surroundings& s) {
    std::vector<std::string> strings = {"./SETUP.EXE"};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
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
        execv(DEVADE_BINARY, argv.data());
        _exit(127);
    }
    if (s.stdout_unread_pipe) {
        close(unread[0]);
        close(unread[1]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Ended e;
    if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    if (s.stdout_path.empty() && !s.stdout_unread_pipe) e.out = read_text(out_path);
    e.err = read_text(err_path);
    return e;
}

zuk::Entry stored(const std::string& name, const zuk::Bytes& content) {
    zuk::Entry e;
    e.header.name = name;
    e.header.timestamp = zuk::dos_timestamp(2001, 2, 3, 4, 5, 6);
    e.content = content;
    return e;
}

zuk::Bytes repeated(const std::string& text, std::size_t times) {
    zuk::Bytes b;
    for (std::size_t i = 0; i < times; ++i) b.insert(b.end(), text.begin(), text.end());
    return b;
}

class Environment : public testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir("environment"); }
    void TearDown() override {
        if (!HasFailure()) test_support::remove_tree(dir_);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::vector<zuk::Entry>& entries) {
        zuk::Archive a;
        a.main.name = "SETUP.ZUK";
        a.entries = entries;
        test_support::write_mz_sfx(dir_, zuk::archive_bytes(a));
    }
    std::string header() const { return test_support::run_header("./SETUP.EXE", "SETUP.EXE"); }
    std::string dir_;
};

// --- Closed standard descriptors -------------------------------------------------------------

TEST_F(Environment, ClosedStandardDescriptorsAreNeverTakenByFiles) {
    // The first entry is all "Y" answers: read as standard input it would
    // say Yes to every question.  Console text must not reach the files, and
    // a closed standard input is an ended one.
    const zuk::Bytes answers = repeated("Y\n", 20000);
    const zuk::Bytes second = repeated("second file\n", 50);
    write({stored("ANSWERS.TXT", answers), stored("SECOND.TXT", second)});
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
        Ended e = run_module(dir_, c.args, s);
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

TEST_F(Environment, FileSizeLimitFailsTheWriteAndKeepsTheOldFile) {
    // Under `ulimit -f` the big entry can't be written whole: the run ends
    // with the write failure, the old file of that name is untouched, and
    // nothing half written is left.
    zuk::Entry first = stored("FIRST.TXT", repeated("first\n", 10));
    zuk::Entry big = stored("BIG.BIN", repeated("0123456789abcdef", 20000));
    zuk::Entry after = stored("AFTER.TXT", repeated("after\n", 10));
    big.header.method = 1;
    write({first, big, after});
    write_text(path("BIG.BIN"), "the old file");
    Surroundings s;
    s.file_size_limit = 100000;
    Ended e = run_module(dir_, {"-y", "-i"}, s);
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

TEST_F(Environment, LostOutputMakesTheRunFailButTheRunGoesOn) {
    const zuk::Bytes content = repeated("data\n", 100);
    write({stored("A.TXT", content), stored("B.TXT", content)});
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
        Ended e = run_module(dir_, c.args, s);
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
