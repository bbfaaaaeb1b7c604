// devade-unpack's everyday options as tar users know them: -O to standard
// output, --exclude, --strip-components, -k and a bare --overwrite; each
// started as a process on archives our writer (or devade-pack) makes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/unpack/unpack_fixtures.h"

namespace {

using namespace unpack_test;
using Strings = std::vector<std::string>;

// Starts the unpacker with one combination of options after another and compares exit status, both
// output streams and the extracted tree with what is expected. Most tests begin with the same
// small archive, whose entries lie one, two and three levels deep, so that selecting, excluding
// and stripping each give a different result. Tables of cases drive the loops, and those that
// extract give every case an output directory of its own, so that no result is mixed with an
// earlier one. The terminal test forks and execs by itself, because it needs a pseudo-terminal as
// standard output.
class UnpackOptions : public ScratchTest {
protected:
    // Returns the full path, so that a call can stand directly in an argument list.
    std::string put(const std::string& name, const zuk::Bytes& bytes) {
        write_bytes(dir_ + "/" + name, bytes);
        return dir_ + "/" + name;
    }
    // Five entries: README.TXT and DOCS have one path part, DOCS/NOTES.TXT and DOCS/SUB two,
    // DOCS/SUB/DEEP.BIN three. The expected trees and counts in the tests follow from these
    // depths, so a change here changes them all.
    std::string tree_sfx() {
        return put("setup", elf_sfx(archive_of({file_entry("README.TXT", "Read me.\n"), directory_entry("DOCS"),
                                                file_entry("DOCS\\NOTES.TXT", "Notes\n"), directory_entry("DOCS\\SUB"),
                                                file_entry("DOCS\\SUB\\DEEP.BIN", std::string(70000, 'Z'))})));
    }
    // A directory that already exists is simply used again with its content, which lets a loop ask
    // for the same name in every round.
    std::string empty_dir(const std::string& name) {
        const std::string d = dir_ + "/" + name;
        ::mkdir(d.c_str(), 0755);
        return d;
    }
};

// --- -O, --to-stdout ---------------------------------------------------------

TEST_F(UnpackOptions, ToStdoutWritesTheChosenFilesDataInArchiveOrderAndNothingToDisk) {
    const std::string sfx = tree_sfx();
    // The tool runs in this empty directory, so a file written under a relative path would show up
    // in the check after the loop.
    const std::string cwd = empty_dir("cwd");
    const struct {
        Strings args;
        std::string out, err;
    } cases[] = {
        {{"-O", sfx}, "Read me.\nNotes\n" + std::string(70000, 'Z'), ""},
        {{"--to-stdout", sfx, "DOCS/NOTES.TXT"}, "Notes\n", ""},
        {{"-O", "--exclude=*.BIN", sfx, "DOCS"}, "Notes\n", ""},
        // Names go to standard error, which the data leaves alone.
        {{"-O", "-v", sfx, "*.TXT"}, "Read me.\nNotes\n",
         "devade-unpack: README.TXT: to standard output\ndevade-unpack: DOCS/NOTES.TXT: to standard output\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = unpack(c.args, cwd);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
    EXPECT_EQ(tree_of(cwd), Strings{});
}

TEST_F(UnpackOptions, ToStdoutFailsOnABadCrcAndOnAMissingPassword) {
    std::vector<zuk::Entry> entries = {file_entry("GOOD.TXT", "good"), file_entry("BAD.TXT", "bad")};
    // The stored CRC does not belong to the content. The mismatch can be known only after the last
    // byte, which is why "bad" still reaches standard output.
    entries[1].header.file_crc = 0x12345678;
    RunResult r = unpack({"-O", put("damaged", elf_sfx(archive_of(entries)))});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "goodbad");  // written as it is decoded, as tar -O does
    EXPECT_NE(r.err.find("devade-unpack: BAD.TXT: damaged data (CRC-32 mismatch)\n"), std::string::npos) << r.err;

    std::vector<zuk::Entry> garbled = {file_entry("G.TXT", "hidden")};
    garbled[0].password = "secret";
    const std::string g = put("garbled", elf_sfx(archive_of(garbled)));
    r = unpack({"-O", g});
    EXPECT_EQ(r.exit_code, 1);
    // Unlike damaged data, a garbled entry without its password puts out not even a part of its
    // bytes.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("G.TXT: garbled, not written without the password"), std::string::npos) << r.err;
    // The line break at the end of the file must not count as part of the password, or the entry
    // could not be decoded.
    write_bytes(dir_ + "/pw", bytes_of("secret\n"));
    r = unpack({"-O", "--password-file=" + dir_ + "/pw", g});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "hidden");
}

// Standard output on a terminal: refused before anything is read, unless
// --force-stdout says so.
TEST_F(UnpackOptions, ToStdoutRefusesATerminalUnlessForced) {
    const std::string sfx = tree_sfx();
    for (const bool forced : {false, true}) {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        // ptsname returns a static buffer that a later call may overwrite, so the name is copied
        // into a string at once.
        const std::string slave_name = ::ptsname(master);
        int err_pipe[2];
        ASSERT_EQ(::pipe(err_pipe), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
            const int null = ::open("/dev/null", O_RDONLY);
            // 100 marks a failed setup in the child and 101 below a failed exec; neither can be
            // mistaken for the 0 or 1 expected from the tool.
            if (slave < 0 || null < 0) ::_exit(100);
            ::dup2(null, 0);
            ::dup2(slave, 1);
            ::dup2(err_pipe[1], 2);
            ::close(master);
            // The forced run asks for README.TXT alone. Nobody reads the master until the child
            // has ended, so its output must fit into the terminal's buffer: 9 bytes do, but the
            // 70000 of DEEP.BIN could block the child for good.
            if (forced)
                ::execl(DEVADE_UNPACK_BINARY, DEVADE_UNPACK_BINARY, "-O", "--force-stdout", sfx.c_str(), "README.TXT",
                        static_cast<char*>(nullptr));
            else
                ::execl(DEVADE_UNPACK_BINARY, DEVADE_UNPACK_BINARY, "-O", sfx.c_str(), static_cast<char*>(nullptr));
            ::_exit(101);
        }
        ::close(err_pipe[1]);
        std::string err;
        char buf[4096];
        // Reads until the child's exit closes the last write end, the parent's own copy being
        // closed already. Reading before waitpid also keeps a long message from filling the pipe
        // and blocking the child.
        for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
        ::close(err_pipe[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        std::string out;
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        // With O_NONBLOCK set, the loop takes what the terminal still holds and then stops at an
        // error instead of waiting for more.
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        ::close(master);
        ASSERT_TRUE(WIFEXITED(status));
        if (forced) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << err;
            EXPECT_EQ(err, "");
            // Searched for, not compared whole, because a terminal by default turns "\n" into
            // "\r\n" on output.
            EXPECT_NE(out.find("Read me."), std::string::npos) << out;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(err, "devade-unpack: standard output is a terminal: the data is not written there "
                           "without --force-stdout\n");
            EXPECT_EQ(out, "");
        }
    }
}

// --- --exclude -----------------------------------------------------------------

TEST_F(UnpackOptions, ExcludeLeavesOutWhatItsPatternSelectsAndFailsWhenNothingIsLeft) {
    const std::string sfx = tree_sfx();
    // In `args`, a leading "@" marks a selection pattern, which must follow the archive on the
    // command line. Wildcards reach below directories: "*.TXT" also removes DOCS/NOTES.TXT, while
    // DOCS itself stays.
    const struct {
        Strings args;
        Strings tree;
        int exit_code;
        std::string err;  // a part of standard error
    } cases[] = {
        {{"--exclude=DOCS/SUB"}, {"DOCS/", "DOCS/NOTES.TXT", "README.TXT"}, 0, ""},
        {{"--exclude", "*.TXT", "--exclude=*.BIN"}, {"DOCS/", "DOCS/SUB/"}, 0, ""},
        // Same pattern rules as the selection: a directory brings what is below it.
        {{"--exclude=DOCS"}, {"README.TXT"}, 0, ""},
        // An exclusion that matches nothing is no error (as in tar).
        {{"--exclude=nothing*"}, {"DOCS/", "DOCS/NOTES.TXT", "DOCS/SUB/", "DOCS/SUB/DEEP.BIN", "README.TXT"}, 0, ""},
        {{"--exclude=*"}, {}, 1, "devade-unpack: " + sfx + ": --exclude leaves no entry of the archive\n"},
        {{"--exclude=DOCS/*", "@DOCS/N*"}, {}, 1, "devade-unpack: DOCS/N*: every entry it matches is excluded\n"},
        {{"--exclude=DOCS/*", "@DOCS/N*", "@README.TXT"}, {"README.TXT"}, 1,
         "devade-unpack: DOCS/N*: every entry it matches is excluded\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = dir_ + "/out" + std::to_string(n++);
        Strings args = {"-C", out};
        Strings patterns;
        for (const auto& a : c.args)
            if (a[0] == '@') patterns.push_back(a.substr(1));
            else args.push_back(a);
        args.push_back(sfx);
        args.insert(args.end(), patterns.begin(), patterns.end());
        const RunResult r = unpack(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << r.err;
        EXPECT_EQ(tree_of(out), c.tree) << c.args[0];
        // An empty expectation means that standard error must be silent, not that its content
        // doesn't matter.
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << c.args[0];
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
    }
    // Listing and testing leave the same entries out.
    const RunResult l = unpack({"-t", "-v", "--exclude=DOCS", sfx});
    EXPECT_EQ(l.exit_code, 0) << l.err;
    // Excluding DOCS takes the directory and the three entries below it, so one of the five is
    // left to count.
    EXPECT_EQ(l.out, "README.TXT: OK\n" + sfx + ": 1 entry tested, all OK\n");
}

// --- --strip-components ----------------------------------------------------------

TEST_F(UnpackOptions, StripComponentsDropsLeadingPartsAndSkipsEntriesWithNoneLeft) {
    const std::string sfx = tree_sfx();
    // With 1, DOCS/SUB/DEEP.BIN becomes SUB/DEEP.BIN, while README.TXT and DOCS have no part left
    // and are skipped without an error. With 3 even the deepest path is used up, and a run that
    // leaves nothing fails.
    const struct {
        std::string n;
        Strings tree;
        int exit_code;
    } cases[] = {
        {"0", {"DOCS/", "DOCS/NOTES.TXT", "DOCS/SUB/", "DOCS/SUB/DEEP.BIN", "README.TXT"}, 0},
        {"1", {"NOTES.TXT", "SUB/", "SUB/DEEP.BIN"}, 0},
        {"2", {"DEEP.BIN"}, 0},
        {"3", {}, 1},
    };
    for (const auto& c : cases) {
        const std::string out = dir_ + "/out" + c.n;
        const RunResult r = unpack({"-C", out, "--strip-components=" + c.n, sfx});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.n << r.err;
        EXPECT_EQ(tree_of(out), c.tree) << c.n;
        // Only the case of 3 fails, so the number can stand fixed in the expected message.
        if (c.exit_code) {
            EXPECT_NE(r.err.find(sfx + ": --strip-components=3 leaves no entry of the archive\n"), std::string::npos)
                << r.err;
        }
    }
    // Patterns and exclusions still see the stored paths.
    const RunResult r = unpack({"-C", dir_ + "/chosen", "--strip-components", "1", "--exclude=DOCS/SUB", sfx, "DOCS"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tree_of(dir_ + "/chosen"), Strings{"NOTES.TXT"});
}

// A hard link names its file by the stored path; stripped like every name,
// it is made to the file where that one went.  A symbolic link's target is
// left as stored.
TEST_F(UnpackOptions, StripComponentsKeepsHardLinksToTheirFileAndSymlinkTargetsAsStored) {
    const std::string t = dir_ + "/tree";
    ASSERT_EQ(::mkdir(t.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t + "/top").c_str(), 0755), 0);
    write_bytes(t + "/top/data.txt", bytes_of("data"));
    ASSERT_EQ(::link((t + "/top/data.txt").c_str(), (t + "/top/hard.txt").c_str()), 0);
    ASSERT_EQ(::symlink("../top/data.txt", (t + "/top/sym").c_str()), 0);
    // The change of directory puts the result into the scratch directory. The stored names begin
    // at top/, not at tree/, so removing one part leaves bare file names.
    ASSERT_EQ(std::system(("cd '" + dir_ + "' && '" DEVADE_PACK_BINARY "' -q -o setup tree/ >/dev/null").c_str()), 0);
    const RunResult r = unpack({"-C", dir_ + "/out", "--strip-components=1", dir_ + "/setup"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tree_of(dir_ + "/out"), (Strings{"data.txt", "hard.txt", "sym"}));
    struct stat a {}, b {};
    ::lstat((dir_ + "/out/data.txt").c_str(), &a);
    ::lstat((dir_ + "/out/hard.txt").c_str(), &b);
    // Equal inode numbers prove a real hard link; a copy would have its own inode, and so would a
    // symbolic link, because lstat does not follow it.
    EXPECT_EQ(a.st_ino, b.st_ino);
    // readlink adds no terminating zero. The buffer starts zeroed and one byte is held back, so
    // the result is a proper string.
    char target[64] = {};
    EXPECT_GT(::readlink((dir_ + "/out/sym").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../top/data.txt");
}

// --- Command lines that can't be used -----------------------------------------------

TEST_F(UnpackOptions, BadValuesAndCombinationsAreRefusedWithExitTwo) {
    const std::string sfx = tree_sfx();
    // Each command line would be usable but for the options shown. "1 " and "-1" check that the
    // whole value must be plain digits, and "123456" that the upper bound is kept.
    const struct {
        Strings args;
        std::string err;
    } cases[] = {
        {{"--strip-components=x"}, "--strip-components takes a number from 0 to 9999, not 'x'"},
        {{"--strip-components=-1"}, "--strip-components takes a number from 0 to 9999, not '-1'"},
        {{"--strip-components="}, "--strip-components takes a number from 0 to 9999, not ''"},
        {{"--strip-components=123456"}, "--strip-components takes a number from 0 to 9999, not '123456'"},
        {{"--strip-components=1 "}, "--strip-components takes a number from 0 to 9999, not '1 '"},
        {{"-l", "--strip-components=1"}, "--strip-components goes with extraction"},
        {{"--exclude="}, "an empty --exclude pattern selects nothing"},
        {{"-O", "-t"}, "--to-stdout goes with extraction"},
        {{"-O", "-n"}, "--to-stdout writes nothing to disk already; drop --dry-run"},
        {{"-O", "-C", "dir"}, "--to-stdout writes no files: drop --directory"},
        {{"-O", "-k"}, "--to-stdout replaces no files: drop --overwrite and --keep-old-files"},
        {{"--force-stdout"}, "--force-stdout goes with --to-stdout"},
        {{"-k", "--overwrite"}, "choose one of --overwrite=WHEN, --overwrite and --keep-old-files"},
        {{"--keep-old-files", "--overwrite=older"}, "choose one of --overwrite=WHEN, --overwrite and --keep-old-files"},
        {{"-t", "-k"}, "--overwrite goes with extraction"},
    };
    for (const auto& c : cases) {
        Strings args = c.args;
        args.push_back(sfx);
        const RunResult r = unpack(args, empty_dir("cwd"));
        // Status 2 is for command lines that can't be used, apart from the 1 of a run that failed.
        EXPECT_EQ(r.exit_code, 2) << c.err;
        // The whole of standard error is compared, so a refusal is exactly one message and the
        // hint, with nothing reported about the archive.
        EXPECT_EQ(r.err, "devade-unpack: " + c.err + "\nTry 'devade-unpack --help' for more information.\n");
        EXPECT_EQ(r.out, "");
    }
    // The same policy named twice is fine.
    EXPECT_EQ(unpack({"-k", "--overwrite=never", "-C", dir_ + "/twice", sfx}).exit_code, 0);
}

}  // namespace
