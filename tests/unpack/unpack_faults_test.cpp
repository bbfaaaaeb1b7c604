// devade-unpack in hostile and unlucky environments, with real processes:
// a directory swapped for a link while it writes, a signal in the middle of
// a file, a file size limit, and questions on a real terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/unpack/unpack_fixtures.h"

namespace {

using namespace unpack_test;
using Strings = std::vector<std::string>;

using UnpackFaults = ScratchTest;

// Runs the unpacker as a real child process in awkward surroundings and judges it by its exit
// status, its messages and what is left on disk. Tests that need control over the child build the
// argument array before fork, then let the child redirect descriptors, reset signals and exec,
// while the parent reaps it before looking at the files. The array borrows the characters of the
// strings it is made from, so those strings must stay alive and unchanged until execv. The
// terminal tests go through a helper that reads the screen and types each answer when its prompt
// appears.
std::vector<char*> argv_of(Strings& strings) {
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

// The signals a user's shell leaves at their defaults.
void default_signals() {
    // Blocked and ignored signals survive execv, so without this reset the tool would inherit
    // whatever the test runner had set.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // SIGXFSZ at its default kills a process that writes past its file size limit, so a test that
    // sees a plain exit knows the tool dealt with it by itself.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
}

// Returns the raw wait status, not an exit code: an exit with 1 arrives as 256 on Linux, so
// callers take it apart with WIFEXITED, WEXITSTATUS and WTERMSIG. A wait cut short by a signal is
// repeated.
int wait_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

TEST_F(UnpackFaults, ADirectorySwappedForALinkWhileExtractingNeverLeadsOutside) {
    std::vector<zuk::Entry> entries;
    // Thousands of tiny files in one directory mean thousands of path lookups, each one a chance
    // for the swap to fall between two steps of the extraction.
    for (int i = 0; i < 5000; ++i) {
        char name[32];
        // The stored name uses a backslash as its separator, and SUB becomes the directory that is
        // swapped below.
        std::snprintf(name, sizeof name, "SUB\\F%05d.TXT", i);
        entries.push_back(file_entry(name, "x"));
    }
    const std::string sfx = dir_ + "/setup";
    write_bytes(sfx, elf_sfx(archive_of(entries)));
    const std::string out = dir_ + "/out", outside = dir_ + "/outside";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((out + "/SUB").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (out + "/SWAP").c_str()), 0);

    const pid_t swapper = fork();
    if (swapper == 0) {
        // RENAME_EXCHANGE trades the two names in one atomic step, so SUB always exists: at one
        // moment the real directory, at the next the link to the outside directory. The loop has
        // no end of its own; the parent kills it.
        for (;;) ::renameat2(AT_FDCWD, (out + "/SUB").c_str(), AT_FDCWD, (out + "/SWAP").c_str(), RENAME_EXCHANGE);
    }
    const RunResult r = unpack({"-q", "--overwrite=always", "-C", out, sfx});
    ::kill(swapper, SIGKILL);
    wait_status(swapper);
    // How many entries succeed depends on the race, so no particular status is asked for. The rule
    // under test is the next one: nothing may appear behind the link.
    EXPECT_NE(r.exit_code, -1);
    EXPECT_EQ(tree_of(outside), Strings{}) << r.err.substr(0, 2000);
}

TEST_F(UnpackFaults, ASignalInTheMiddleOfAFileLeavesNoTemporaryFile) {
    const std::string content(4 << 20, 'q');
    const zuk::Bytes archive = archive_of({file_entry("BIG.BIN", content)});
    const std::string out = dir_ + "/out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    // An older file of the same name shows whether the tool touches the target before the new
    // content is complete.
    write_bytes(out + "/BIG.BIN", bytes_of("the old file"));
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        // With "-" the archive comes from the pipe. The parent holds back the second half, so the
        // tool stays in the middle of the entry for as long as the test needs.
        Strings strings = {"devade-unpack", "-q", "--overwrite=always", "-C", out, "-"};
        auto argv = argv_of(strings);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            close(in[0]);
            // A write end left open in the child would keep its own standard input from ever
            // reaching end of file.
            close(in[1]);
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 2);
            default_signals();
            execv(DEVADE_UNPACK_BINARY, argv.data());
            // Reached only when execv fails. _exit, unlike exit, runs none of the handlers and
            // flushes none of the buffers copied from the test process.
            _exit(127);
        }
        close(in[0]);
        // Half the archive, then wait for the temporary file to appear.
        const std::size_t half = archive.size() / 2;
        ASSERT_EQ(write(in[1], archive.data(), half), static_cast<ssize_t>(half));
        bool seen = false;
        // Up to 500 looks, 10 ms apart, give the tool about five seconds to create its temporary
        // file; the loop ends at the first sighting.
        for (int i = 0; i < 500 && !seen; ++i) {
            for (const auto& p : tree_of(out)) seen = seen || p.find(".devade-unpack") != std::string::npos;
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(seen) << sig;
        ::kill(pid, sig);
        const int status = wait_status(pid);
        // Closed only after the child has ended: an earlier close would look like a truncated
        // archive, and the tool could fail from that instead of from the signal.
        close(in[1]);
        // The tool has to die of the signal itself; cleaning up and then exiting with a code would
        // hide the interruption from a calling shell.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        // The directory is back in its starting state, which is also what the next signal in the
        // loop relies on.
        EXPECT_EQ(tree_of(out), Strings{"BIG.BIN"}) << sig;
        EXPECT_EQ(read_file(out + "/BIG.BIN"), "the old file") << sig;
    }
}

// On one thread and on the pool, for a file of one buffer and of many.
TEST_F(UnpackFaults, AFileSizeLimitFailsTheEntryAndRemovesItsTemporaryFile) {
    const struct {
        std::size_t size;
        const char* threads;
    } cases[] = {{1 << 20, "-T1"}, {1 << 20, "-T4"}, {6 << 20, "-T4"}};
    for (const auto& c : cases) {
        // Makes names such as "setup1048576-T1", so that no case meets the files of another.
        const std::string tag = std::to_string(c.size) + c.threads;
        SCOPED_TRACE(tag);
        const std::string sfx = dir_ + "/setup" + tag;
        write_bytes(sfx, elf_sfx(archive_of({file_entry("BIG.BIN", std::string(c.size, 'z')),
                                             file_entry("SMALL.TXT", "small")})));
        const std::string out = dir_ + "/out" + tag;
        const std::string err_file = dir_ + "/err" + tag;
        Strings strings = {"devade-unpack", c.threads, "-C", out, sfx};
        auto argv = argv_of(strings);
        const pid_t pid = fork();
        if (pid == 0) {
            int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            default_signals();
            // The limit is 65536 bytes, soft and hard. The smallest BIG.BIN, 1048576 bytes, is 16
            // times that, while the 5 bytes of SMALL.TXT fit.
            const rlimit limit{64 * 1024, 64 * 1024};
            // The limit outlives execv and applies to every file the tool writes, the redirected
            // standard error included; its few messages stay far below it.
            setrlimit(RLIMIT_FSIZE, &limit);
            execv(DEVADE_UNPACK_BINARY, argv.data());
            _exit(127);
        }
        const int status = wait_status(pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // This is the system's text for EFBIG, the error a write gets at the limit when SIGXFSZ
        // does not end the process.
        EXPECT_NE(read_file(err_file).find("BIG.BIN: File too large\n"), std::string::npos) << read_file(err_file);
        // One failed entry must not stop the next one, and neither a partial BIG.BIN nor a
        // temporary file may remain.
        EXPECT_EQ(tree_of(out), Strings{"SMALL.TXT"});
    }
}

TEST_F(UnpackFaults, AListingThatCantBeWrittenFails) {
    const std::string sfx = dir_ + "/setup";
    write_bytes(sfx, elf_sfx(archive_of({file_entry("A.TXT", "a")})));
    const std::string err_file = dir_ + "/err";
    Strings strings = {"devade-unpack", "-l", sfx};
    auto argv = argv_of(strings);
    const pid_t pid = fork();
    if (pid == 0) {
        // /dev/full opens normally but fails every write with ENOSPC. With buffered output the
        // error may show only at the final flush, so a tool that ignored that flush would exit
        // with 0.
        dup2(::open("/dev/full", O_WRONLY), 1);
        dup2(::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        default_signals();
        execv(DEVADE_UNPACK_BINARY, argv.data());
        _exit(127);
    }
    const int status = wait_status(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(err_file), "devade-unpack: standard output: No space left on device\n");
}

// An entry, or the main header, followed by millions of small extended
// headers, read from a pipe (the stream is made as it is written, nothing on
// disk): only the first one that could be an extension the tool knows is
// kept, so the tool's memory stays flat however long the list is.
TEST_F(UnpackFaults, EndlessExtendedHeadersDoNotGrowMemory) {
    const zuk::Bytes archive = archive_of({file_entry("A.TXT", "after the list\n")});
    // Behind the main header and its list's end, then behind the file's
    // basic header and its CRC: where the file's extended headers stand.
    auto after_basic = [&](std::size_t at) {
        // The header size stands little-endian at offsets 2 and 3. Four bytes precede the header
        // and a four-byte CRC follows it: with the size bytes 0x2A 0x00, which is 42, the result
        // is at + 50.
        return at + 4 + (archive[at + 2] | archive[at + 3] << 8) + 4;
    };
    // The walk below passes each extended header as 2 size bytes, its content and a 4-byte CRC,
    // and stops at a size of 0.
    std::size_t at = after_basic(0);
    while (archive[at] | archive[at + 1] << 8) at += 2 + (archive[at] | archive[at + 1] << 8) + 4;
    const std::size_t main_list = at;  // the main header's list end
    // The two zero bytes that end the main header's list are skipped; the file's basic header
    // begins right behind them.
    const std::size_t file_list = after_basic(at + 2);
    // 7 bytes each: a size of 1, one byte, a trailer that checks nothing.
    constexpr std::size_t COUNT = 15'000'000;  // about 100 MB
    static const unsigned char small[7] = {1, 0, 'x', 0x12, 0x34, 0x56, 0x78};
    std::vector<unsigned char> block;
    // One block is 4096 headers of 7 bytes, 28672 bytes, which saves a system call for each
    // header.
    for (int i = 0; i < 4096; ++i) block.insert(block.end(), small, small + 7);

    for (const std::size_t list : {file_list, main_list}) {
        SCOPED_TRACE(list == main_list ? "behind the main header" : "behind the file header");
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        const pid_t writer = fork();
        if (writer == 0) {
            close(in[0]);
            auto put = [&](const unsigned char* p, std::size_t n) {
                // A write to a pipe may take only part of the data, so the rest is offered again
                // until nothing is left.
                while (n > 0) {
                    const ssize_t w = write(in[1], p, n);
                    if (w <= 0) _exit(1);
                    p += w;
                    n -= static_cast<std::size_t>(w);
                }
            };
            // The real archive is cut at the chosen list, the small headers are pushed in, and the
            // archive then resumes at the very byte where it was cut, so that it still ends
            // properly.
            put(archive.data(), list);
            // Whole blocks round the count up: 3663 blocks make 15,003,648 headers, about 105 MB.
            for (std::size_t done = 0; done < COUNT; done += 4096) put(block.data(), block.size());
            put(archive.data() + list, archive.size() - list);
            _exit(0);
        }
        const std::string out_file = dir_ + "/out";
        Strings strings = {"devade-unpack", "-t", "-"};
        auto argv = argv_of(strings);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            close(in[0]);
            close(in[1]);
            const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            default_signals();
            execv(DEVADE_UNPACK_BINARY, argv.data());
            _exit(127);
        }
        // The parent must let go of both ends. A read end kept here would leave the writer blocked
        // forever if the tool stopped early, and a write end would keep the tool from seeing end
        // of file.
        close(in[0]);
        close(in[1]);
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this one child; RUSAGE_CHILDREN would mix in the peak of the
        // other children already reaped.
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
        wait_status(writer);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(out_file);
        EXPECT_NE(read_file(out_file).find("1 entry tested, all OK"), std::string::npos) << read_file(out_file);
        // ru_maxrss is in KiB; a generous bound, far below what one kept header
        // each would take.
        EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak resident set " << usage.ru_maxrss << " KiB";
        std::printf("peak resident set: %ld KiB\n", usage.ru_maxrss);
    }
}

// Standard streams closed as a shell's ">&-" leaves them: a listing fails
// as its write fails, and what is extracted holds its data and nothing the
// tool printed, whichever numbers its files got.
TEST_F(UnpackFaults, ClosedStandardStreamsAreTakenByNoFile) {
    const std::string sfx = dir_ + "/setup";
    write_bytes(sfx, elf_sfx(archive_of({file_entry("A.TXT", "a\n"), directory_entry("D"),
                                         file_entry("D\\B.TXT", "b\n")})));
    const std::string err_file = dir_ + "/err", out = dir_ + "/out";
    auto run_closed = [&](Strings strings, bool keep_stderr) {
        auto argv = argv_of(strings);
        const pid_t pid = fork();
        if (pid == 0) {
            // The close-on-exec flag drops this descriptor at execv, while the copy dup2 makes on
            // 2 does not carry the flag and stays open.
            const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (keep_stderr) dup2(err, 2);
            else close(2);
            // A new file gets the lowest free number, so the first files the tool opens could
            // become 0, 1 or 2, and printed text would then land in them.
            close(0);
            close(1);
            default_signals();
            execv(DEVADE_UNPACK_BINARY, argv.data());
            _exit(127);
        }
        const int status = wait_status(pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run_closed({"devade-unpack", "-l", sfx}, true), 1);
    EXPECT_EQ(read_file(err_file), "devade-unpack: standard output: Bad file descriptor\n");
    // Here all three streams are closed and -v gives the tool something to print. The status is 1,
    // yet the files must be complete and hold only their own data.
    EXPECT_EQ(run_closed({"devade-unpack", "-v", "-C", out, sfx}, false), 1);
    EXPECT_EQ(tree_of(out), (Strings{"A.TXT", "D/", "D/B.TXT"}));
    EXPECT_EQ(read_file(out + "/A.TXT"), "a\n");
    EXPECT_EQ(read_file(out + "/D/B.TXT"), "b\n");
}

// --- Questions on a terminal -------------------------------------------------------------

// The tool on a new pseudo-terminal as its controlling terminal; `answers`
// are typed once the terminal shows `prompt`, in order.  Returns what the
// terminal showed and the exit status.
struct TerminalRun {
    std::string screen;
    // Stays -1 when the tool was ended by a signal instead of exiting.
    int exit_code = -1;
};

TerminalRun on_terminal(Strings strings, const std::vector<std::pair<std::string, std::string>>& dialogue) {
    auto argv = argv_of(strings);
    int master = -1;
    // forkpty makes the terminal's other side the child's standard input, output and error as well
    // as its controlling terminal, so a question asked through /dev/tty arrives here too.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        default_signals();
        execv(DEVADE_UNPACK_BINARY, argv.data());
        _exit(127);
    }
    TerminalRun run;
    std::size_t step = 0;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // Ten seconds without new output end the dialogue.
        if (poll(&p, 1, 10000) <= 0) break;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        // Once the child has ended, Linux reports EIO on the master instead of end of file, so a
        // failed read is the normal way out.
        if (n <= 0) break;
        run.screen.append(buf, static_cast<std::size_t>(n));
        // An answer is typed only when its prompt is the last thing on the screen, so a prompt
        // split over two reads waits until it is whole. The find comes first because npos plus a
        // length wraps: for a missing 10-character prompt the sum is 9, which would match a screen
        // of 9 characters.
        while (step < dialogue.size() && run.screen.find(dialogue[step].first) != std::string::npos &&
               run.screen.rfind(dialogue[step].first) + dialogue[step].first.size() == run.screen.size()) {
            const std::string& typed = dialogue[step].second;
            if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
            ++step;
        }
    }
    // The child is reaped before the master is closed, since closing it first would hang up the
    // terminal and could end the tool with SIGHUP.
    const int status = wait_status(pid);
    close(master);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

TEST_F(UnpackFaults, OnATerminalItAsksBeforeReplacingAndForThePasswordWithoutEcho) {
    std::vector<zuk::Entry> entries = {file_entry("A.TXT", "new a"), file_entry("B.TXT", "new b"),
                                       file_entry("C.TXT", "new c")};
    // Only C.TXT has a password, so the question for it must come after those about A.TXT and
    // B.TXT.
    entries[2].password = "hunter2";
    const std::string sfx = dir_ + "/setup";
    write_bytes(sfx, elf_sfx(archive_of(entries)));
    const std::string out = dir_ + "/out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    write_bytes(out + "/A.TXT", bytes_of("old a"));
    write_bytes(out + "/B.TXT", bytes_of("old b"));

    const TerminalRun r = on_terminal({"devade-unpack", "-C", out, sfx},
                                      {{"replace A.TXT? [y]es, [n]o, [A]ll, [N]one, [q]uit: ", "y\n"},
                                       {"replace B.TXT? [y]es, [n]o, [A]ll, [N]one, [q]uit: ", "n\n"},
                                       {"password for " + sfx + ": ", "hunter2\n"}});
    EXPECT_EQ(r.exit_code, 0) << r.screen;
    EXPECT_EQ(read_file(out + "/A.TXT"), "new a");
    EXPECT_EQ(read_file(out + "/B.TXT"), "old b");
    EXPECT_EQ(read_file(out + "/C.TXT"), "new c");
    // A new terminal echoes what is typed, so the password stays off the screen only if the tool
    // turns echo off before it asks.
    EXPECT_EQ(r.screen.find("hunter2"), std::string::npos) << r.screen;  // not echoed

    // Quit ends the run there, with status 1.
    write_bytes(out + "/A.TXT", bytes_of("old a"));
    const TerminalRun q = on_terminal({"devade-unpack", "-C", out, sfx},
                                      {{"replace A.TXT? [y]es, [n]o, [A]ll, [N]one, [q]uit: ", "q\n"}});
    EXPECT_EQ(q.exit_code, 1) << q.screen;
    EXPECT_EQ(read_file(out + "/A.TXT"), "old a");
}

}  // namespace
