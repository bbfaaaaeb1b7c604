// Installer archives: the packing tool's --run, --license and
// --run-in-target, and the module's installer run seen from outside (real processes: a setup script that records what
// it was given, licences refused, damaged entries, breaks, a noexec $TMPDIR).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/command_line.h"
#include "zuk/format/crc32.h"
#include "zuk/format/setup_command.h"
#include "platform/console.h"
#include "tests/support/fixtures.h"
#include "tests/support/module_runner.h"
#include "tests/support/run_process.h"

namespace fs = std::filesystem;

namespace {

using test_support::RunResult;
using test_support::RunSpec;

// Builds the bytes of a setup command for a test that writes its archive without the packing tool.
std::vector<unsigned char> encode(const std::vector<const char*>& args, const std::string& licence,
                                  std::uint8_t flags = 0) {
    // The buffer starts at the largest size, and the encoder is told that size. It returns the
    // length used, and resize() then cuts off the rest while keeping the encoded front part.
    std::vector<unsigned char> out(SETUP_COMMAND_MAX_SIZE);
    out.resize(encode_setup_command(args.data(), static_cast<unsigned>(args.size()), licence.data(), licence.size(),
                                    flags, out.data(), out.size()));
    return out;
}

// Binary mode keeps each byte as stored, which matters when a whole self-extractor is read. A file
// that can't be opened gives an empty string, so existence has to be checked separately.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text, bool executable = false) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is closed at the end of this statement. That must happen before the
    // file is started, because Linux refuses to execute a file that is still open for writing.
    std::ofstream(path, std::ios::binary) << text;
    // Without the flag the mode is left alone: rewriting an existing script keeps the permissions
    // it had.
    if (executable) ::chmod(path.c_str(), 0755);
}

// is_empty() throws for a path that doesn't exist, so is_directory() goes first. A missing
// directory counts as false, which means the tests also require $TMPDIR itself to survive.
bool is_empty_dir(const std::string& path) { return fs::is_directory(path) && fs::is_empty(path); }

// Records its arguments (one a line), its directory and the environment the
// module gives it next to the self-extractor, then ends with status 3.
const char* const RECORDING_SCRIPT =
    "#!/bin/sh\n"
    "out=\"$DEVADE_START_DIR/record\"\n"
    ": > \"$out\"\n"
    "for a in \"$@\"; do printf 'arg=%s\\n' \"$a\" >> \"$out\"; done\n"
    "printf 'cwd=%s\\n' \"$(pwd)\" >> \"$out\"\n"
    "printf 'start=%s\\narchive=%s\\nwork=%s\\n' \"$DEVADE_START_DIR\" \"$DEVADE_ARCHIVE\" \"$DEVADE_WORK_DIR\" >> \"$out\"\n"
    "test -f data/payload.txt && echo payload=yes >> \"$out\"\n"
    "exit 3\n";

// Each test works in its own temporary directory: "tree" is what gets packed, "start" holds the
// self-extractor and is where it is started, and "tmp" serves as $TMPDIR. An empty "tmp" after a
// run therefore shows that no work directory was left behind.
class SetupRun : public testing::Test {
protected:
    void SetUp() override {
#ifndef DEVADE_PACK_BINARY
        GTEST_SKIP() << "the packing tool is not built";
#endif
        // A skip here leaves SetUp() before dir_ is set, and the test body is not run.
        if (test_support::through_runner()) GTEST_SKIP() << "the installer run starts host programs";
        dir_ = test_support::make_temp_dir("setup");
        tmp_ = dir_ + "/tmp";
        fs::create_directories(tmp_);
        fs::create_directories(dir_ + "/start");
        // The default command; several tests replace this file before they pack.
        write_text(dir_ + "/tree/setup.sh", RECORDING_SCRIPT, true);
        write_text(dir_ + "/tree/data/payload.txt", "PAYLOAD-0123456789-PAYLOAD\n");
        ::setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        // TearDown() runs after a skip too, when dir_ may still be empty and there is nothing to
        // remove. After a failure the directory stays on disk.
        if (!HasFailure() && !dir_.empty()) test_support::remove_tree(dir_);
    }

    // Packs dir/tree (and `extra` options) into dir/start/app.run.
    RunResult pack(const std::vector<std::string>& extra, const std::string& name = "app.run") {
        RunSpec spec;
#ifdef DEVADE_PACK_BINARY
        spec.program = DEVADE_PACK_BINARY;
#endif
        spec.args = {"-q", "-f", "-o", dir_ + "/start/" + name};
        // The test's own options go in front of the tree, which is the last argument.
        spec.args.insert(spec.args.end(), extra.begin(), extra.end());
        spec.args.push_back(dir_ + "/tree");
        return test_support::run(spec);
    }

    // ASSERT_EQ works only in a function returning void, so the check stands apart from pack(),
    // which hands its result to tests that expect a refusal.
    void pack_ok(const std::vector<std::string>& extra) {
        const RunResult r = pack(extra);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    // Starts the program from its own directory under the name "./app.run", as a user would.
    // `input` becomes its standard input, from which questions are answered.
    RunResult run_app(const std::vector<std::string>& args, const std::string& input = "") {
        RunSpec spec;
        spec.program = dir_ + "/start/app.run";
        spec.made_from_module = true;
        spec.argv0 = "./app.run";
        spec.args = args;
        spec.cwd = dir_ + "/start";
        spec.input = input;
        return test_support::run(spec);
    }

    std::string record() const { return read_text(dir_ + "/start/record"); }
    // The recording script creates the file in its first command, so its presence means that the
    // script was started, even if it failed later. The file outlives a run and must be removed
    // before the next one is judged by it.
    bool ran() const { return fs::exists(dir_ + "/start/record"); }

    std::string dir_, tmp_;
};

TEST_F(SetupRun, RunsTheCommandWithItsArgumentsInAPrivateDirectoryAndEndsWithItsStatus) {
    // Split by shell rules, this gives the program and four arguments: "--quiet", "two words",
    // "it's" and an empty one.
    pack_ok({"--run=./setup.sh --quiet \"two words\" it\\'s ''"});
    // The module takes "-y" for itself. What follows "--args" is handed on untouched, even "-x",
    // which would otherwise be a switch.
    const RunResult r = run_app({"-y", "--args", "user arg", "-x"});
    ASSERT_EQ(r.exit_code, 3) << r.out;
    const std::string rec = record();
    // Packed arguments come first, then the user's. The bare "arg=" line proves that the empty
    // argument was not dropped.
    EXPECT_NE(rec.find("arg=--quiet\narg=two words\narg=it's\narg=\narg=user arg\narg=-x\ncwd="), std::string::npos)
        << rec;
    // Links in the path are resolved, because the expected lines hold the real location of the
    // directory.
    const std::string start = fs::canonical(dir_ + "/start").string();
    EXPECT_NE(rec.find("start=" + start + "\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("archive=" + start + "/app.run\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("payload=yes"), std::string::npos) << rec;
    // The work directory was a fresh one under $TMPDIR, and is gone.
    const std::size_t at = rec.find("cwd=");
    // Cuts the path out of its line: at + 4 skips "cwd=", and the length stops just before the
    // line feed.
    const std::string work = rec.substr(at + 4, rec.find('\n', at) - at - 4);
    // rfind() with position 0 can match only at the front, so a result of 0 means "starts with".
    EXPECT_EQ(work.rfind(fs::canonical(tmp_).string() + "/devade-", 0), 0u) << work;
    EXPECT_NE(rec.find("work=" + work + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(is_empty_dir(tmp_));
    // The command is shown quoted for a shell: the apostrophe in "it's" closes the quotes, is
    // escaped and opens them again, and the empty argument appears as a pair of quotes.
    EXPECT_NE(r.out.find("Setup command     : ./setup.sh --quiet 'two words' 'it'\\''s' ''\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Running ./setup.sh\n"), std::string::npos);
    // Nothing was extracted where the user started it.
    EXPECT_FALSE(fs::exists(dir_ + "/start/data"));
}

TEST_F(SetupRun, TheLicenceMustBeAccepted) {
    write_text(dir_ + "/LICENSE", "Terms: be kind.\n");
    pack_ok({"--run=./setup.sh", "--license=" + dir_ + "/LICENSE"});
    // No and Quit must come out alike: exit code 1, nothing extracted, no command run and no work
    // directory left.
    for (const char* answer : {"n\n", "q\n"}) {
        SCOPED_TRACE(answer);
        const RunResult refused = run_app({}, answer);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_NE(refused.out.find("Terms: be kind.\n\nDo you accept the licence? "), std::string::npos) << refused.out;
        EXPECT_EQ(refused.out.find("Extracting"), std::string::npos);
        EXPECT_FALSE(ran());
        EXPECT_TRUE(is_empty_dir(tmp_));
    }
    const RunResult accepted = run_app({}, "yes\n");
    EXPECT_EQ(accepted.exit_code, 3) << accepted.out;
    EXPECT_TRUE(ran());
    // Accepting the licence takes the place of the ordinary question, so the user is asked only
    // once.
    EXPECT_EQ(accepted.out.find("Continue extraction?"), std::string::npos);
    // Takes away the record of the accepted run before the module is started again.
    fs::remove(dir_ + "/start/record");
    // No input is supplied here, so the run can succeed only if "-y" answers the licence question.
    const RunResult assumed = run_app({"-y"});
    EXPECT_EQ(assumed.exit_code, 3);
    EXPECT_NE(assumed.out.find("The licence is accepted (-y)."), std::string::npos);
}

TEST_F(SetupRun, TheCommandNeverRunsAfterAnEntryFailed) {
    // A damaged stored entry: its CRC no longer matches.  Without an
    // envelope the entry fails as it is extracted; with one, the whole file
    // is refused before anything is extracted.
    for (const bool envelope : {false, true}) {
        SCOPED_TRACE(envelope ? "with the envelope" : "without an envelope");
        // The entry is stored uncompressed with "-0", so its text can be found literally in the
        // self-extractor.
        std::vector<std::string> args = {"-0", "--run=./setup.sh"};
        if (!envelope) args.push_back("--no-envelope");
        pack_ok(args);
        std::string sfx = read_text(dir_ + "/start/app.run");
        const std::size_t at = sfx.find("PAYLOAD-0123456789");
        ASSERT_NE(at, std::string::npos);
        // Offset 9 is the "1" in "PAYLOAD-01", and flipping its lowest bit makes it "0". The
        // length is unchanged, so only the checks over the contents can notice.
        sfx[at + 9] ^= 1;
        write_text(dir_ + "/start/app.run", sfx, true);
        const RunResult damaged = run_app({"-y"});
        EXPECT_EQ(damaged.exit_code, 1) << damaged.out;
        // With the envelope the whole file is refused at the start; without it the damage shows up
        // as an extraction error. Either way the exit code is 1, not the script's 3.
        EXPECT_NE(damaged.out.find(envelope ? "Security check failed" : "Found     1 error(s)!"), std::string::npos)
            << damaged.out;
        EXPECT_FALSE(ran());
        EXPECT_TRUE(is_empty_dir(tmp_));
    }

    // A wrong password, and none at all.
    write_text(dir_ + "/pw", "secret\n");
    // The password file ends in a line feed that is not part of the password, as the run with
    // "-gsecret" at the end shows.
    pack_ok({"--password-file=" + dir_ + "/pw", "--run=./setup.sh"});
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-y", "-gwrong"}, {"-y"}}) {
        const RunResult r = run_app(args);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_FALSE(ran());
        EXPECT_TRUE(is_empty_dir(tmp_));
    }
    // The counterpart to the two failures: with the right password the same archive runs its
    // command, so it was the password that stopped them.
    EXPECT_EQ(run_app({"-y", "-gsecret"}).exit_code, 3);
}

TEST_F(SetupRun, ListingAndTestingNameTheCommandAndNeverRunIt) {
    pack_ok({"--run=./setup.sh --quiet"});
    // List, verbose list and test each name the command in their output, yet must end with 0 and
    // leave neither a record nor a work directory.
    for (const char* command : {"-l", "-v", "-t"}) {
        SCOPED_TRACE(command);
        const RunResult r = run_app({command});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("Setup command     : ./setup.sh --quiet\n"), std::string::npos) << r.out;
        EXPECT_FALSE(ran());
        EXPECT_TRUE(is_empty_dir(tmp_));
    }
    // devade-unpack shows it and extracts the files only.
    RunSpec list;
    // The unpacking tool is looked for in the directory that holds the module's binary.
    list.program = fs::path(test_support::module_binary()).parent_path().string() + "/devade-unpack";
    list.args = {"-l", "-v", dir_ + "/start/app.run"};
    const RunResult listed = test_support::run(list);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("Setup command: ./setup.sh --quiet (runs in a private work directory)\n"),
              std::string::npos)
        << listed.out;
    list.args = {"-l", "--json", dir_ + "/start/app.run"};
    const RunResult json = test_support::run(list);
    // In the JSON output the command is an array with one string per argument, and an archive
    // without a licence has null in that place.
    EXPECT_NE(json.out.find("\"setup\": {\"command\": [\"./setup.sh\", \"--quiet\"], \"runs_in\": \"work directory\", "
                            "\"licence\": null}"),
              std::string::npos)
        << json.out;
    list.args = {"-x", "-C", dir_ + "/out", dir_ + "/start/app.run"};
    fs::create_directories(dir_ + "/out");
    const RunResult extracted = test_support::run(list);
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    // The script arrives as an ordinary file, and the missing record shows that extracting it did
    // not start it.
    EXPECT_TRUE(fs::exists(dir_ + "/out/setup.sh"));
    EXPECT_FALSE(ran());
}

TEST_F(SetupRun, NoexecExtractsOnlyAndKeepKeepsTheWorkDirectory) {
    pack_ok({"--run=./setup.sh"});
    // A file specification or a target directory is an ordinary extraction too.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-y", "--noexec"}, {"-y", "out/"}, {"-y", "setup.sh"}, {"-y", "-e"}}) {
        const RunResult r = run_app(args);
        // Exit code 0 rather than the script's 3 already tells that only an extraction took place.
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_FALSE(ran());
        EXPECT_TRUE(is_empty_dir(tmp_));
    }
    // An ordinary extraction writes to the directory the user started in, or to the target named,
    // instead of a work directory.
    EXPECT_TRUE(fs::exists(dir_ + "/start/data/payload.txt"));
    EXPECT_TRUE(fs::exists(dir_ + "/start/out/setup.sh"));

    const RunResult kept = run_app({"-y", "--keep"});
    EXPECT_EQ(kept.exit_code, 3);
    // ASSERT, not EXPECT: the next line dereferences a directory iterator, which is not allowed
    // when the directory is empty.
    ASSERT_FALSE(is_empty_dir(tmp_));
    const std::string work = fs::directory_iterator(tmp_)->path().string();
    EXPECT_TRUE(fs::exists(work + "/data/payload.txt"));
    EXPECT_NE(kept.out.find("Work directory kept: "), std::string::npos);
}

TEST_F(SetupRun, RunsInTheTargetDirectoryWhenPackedSo) {
    pack_ok({"--run=./setup.sh", "--run-in-target"});
    // Without "--run-in-target" a target directory turns the run into a plain extraction; with it,
    // the same argument says where the command runs.
    const RunResult r = run_app({"-y", "dest/"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    const std::string dest = fs::canonical(dir_ + "/start/dest").string();
    EXPECT_NE(record().find("cwd=" + dest + "\n"), std::string::npos) << record();
    EXPECT_TRUE(fs::exists(dest + "/data/payload.txt"));  // the files stay
    // No work directory may remain under $TMPDIR either, since the files went straight to the
    // target.
    EXPECT_TRUE(is_empty_dir(tmp_));
}

TEST_F(SetupRun, RemovalNeverFollowsALinkOutOfTheWorkDirectory) {
    // The tree holds a link to a directory outside it and a read-only
    // directory; the command also makes a link to the outside itself.
    write_text(dir_ + "/outside/keep.txt", "keep\n");
    // A removal that went through this link would delete keep.txt, which lies outside the work
    // directory.
    fs::create_symlink(dir_ + "/outside", dir_ + "/tree/out-link");
    write_text(dir_ + "/tree/ro/file.txt", "ro\n");
    ::chmod((dir_ + "/tree/ro").c_str(), 0555);
    // The command adds two links of its own, one of them to "/" and two levels down, so the
    // removal must tell links from directories at every depth and among files that were not in the
    // archive.
    write_text(dir_ + "/tree/setup.sh",
               "#!/bin/sh\nln -s \"" + dir_ + "/outside\" made-link\nmkdir -p deep/er && ln -s / deep/er/root\nexit 0\n",
               true);
    // The modes are set before packing so that the archive carries them, and put back afterwards
    // so that the tree can be cleared away.
    pack_ok({"--run=./setup.sh"});
    ::chmod((dir_ + "/tree/ro").c_str(), 0755);
    const RunResult r = run_app({"-y"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Read together with the next check: the links themselves must be gone while the file they
    // lead to is still there.
    EXPECT_TRUE(is_empty_dir(tmp_));
    EXPECT_EQ(read_text(dir_ + "/outside/keep.txt"), "keep\n");
}

TEST_F(SetupRun, AnUnprivilegedUserGetsEveryReadOnlyDirectoryRemoved) {
    // Root is needed to switch users, yet root can't be the one tested: permission bits don't stop
    // root from deleting, so read-only directories would be no obstacle.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become user 65534";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    // Read-only directories from the archive and from the command.
    write_text(dir_ + "/tree/ro/deep/file.txt", "ro\n");
    ::chmod((dir_ + "/tree/ro/deep").c_str(), 0555);
    ::chmod((dir_ + "/tree/ro").c_str(), 0555);
    // Each mode blocks removal in its own way: 0500 forbids deleting entries, 0 forbids
    // everything, and 0300 forbids listing. The inner directories hold files, so they can't be
    // removed before they are emptied.
    write_text(dir_ + "/tree/setup.sh",
               "#!/bin/sh\nmkdir -p locked/in shut/in && echo x > locked/in/f && echo x > shut/in/f\n"
               "chmod 0500 locked/in locked && chmod 0 shut/in && chmod 0300 shut\n"
               "touch \"$DEVADE_START_DIR/ran\"\nexit 3\n",
               true);
    pack_ok({"--run=./setup.sh"});
    ::chmod((dir_ + "/tree/ro/deep").c_str(), 0755);
    ::chmod((dir_ + "/tree/ro").c_str(), 0755);
    // The unprivileged user must be able to start the program, write beside it and create the work
    // directory, so these paths are handed over to it.
    for (const std::string& d : {dir_, dir_ + "/start", tmp_, dir_ + "/start/app.run"})
        ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0) << d;
    RunSpec spec;
    spec.program = "/usr/bin/setpriv";
    spec.cwd = dir_ + "/start";
    // The options belong to setpriv; from "./app.run" on it is the command that setpriv starts as
    // the new user.
    spec.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "./app.run", "-y"};
    const RunResult r = test_support::run(spec);
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    // This script leaves its own marker, "ran", in place of the record, which shows that it got to
    // the end of its commands.
    EXPECT_TRUE(fs::exists(dir_ + "/start/ran"));
    EXPECT_TRUE(is_empty_dir(tmp_));
}

// Starts the self-extractor without waiting for it.
pid_t start_app(const std::string& dir, const std::vector<std::string>& args) {
    // The first element is argv[0]; the arguments proper follow it.
    std::vector<std::string> argv = {"./app.run"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Prepared before fork(), so the child does not have to build the argument list between fork()
    // and exec.
    const test_support::Exec exec(dir + "/app.run", argv, true);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(127);
        // The parent does not read this run's output, so it is thrown away.
        std::freopen("/dev/null", "w", stdout);
        exec.run();
        // Reached only if the program could not be started. _exit() leaves without running the
        // exit handlers or flushing the buffers copied from the test process.
        _exit(127);
    }
    // The parent gets the child's id, or -1 if fork() failed. The caller has to check it and later
    // collect the child with waitpid().
    return pid;
}

bool wait_for_file(const std::string& path) {
    // 1000 rounds of 10 ms give the file about 10 seconds to appear before the answer is false.
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(SetupRun, ABreakGoesToTheCommandAndTheWorkDirectoryIsRemoved) {
    // The trap writes the script's first argument to "got" and ends with 7. "ready" is created
    // after the trap is set, so once that file exists a signal can't find the shell unprepared.
    // The short sleeps matter because a shell runs a trap only after the current command has
    // ended.
    write_text(dir_ + "/tree/setup.sh",
               "#!/bin/sh\n"
               "trap 'echo $1 > \"$DEVADE_START_DIR/got\"; exit 7' INT TERM HUP\n"
               "touch \"$DEVADE_START_DIR/ready\"\n"
               "while :; do sleep 0.05; done\n",
               true);
    pack_ok({"--run=./setup.sh"});
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const std::string start = dir_ + "/start";
        // A "ready" left from the previous signal would end the wait too early, and the signal
        // could arrive before the new trap is in place.
        fs::remove(start + "/ready");
        fs::remove(start + "/got");
        // The signal's number travels to the script through "--args", so the file "got" shows
        // which round it belongs to.
        const pid_t pid = start_app(start, {"-y", "--args", std::to_string(sig)});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for_file(start + "/ready"));
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The module itself must end normally with the command's status, not be killed by the
        // signal it received.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 7);
        EXPECT_EQ(read_text(start + "/got"), std::to_string(sig) + "\n");
        EXPECT_TRUE(is_empty_dir(tmp_));
    }
}

TEST_F(SetupRun, ACommandEndedBySignalGivesTheShellsStatus) {
    // The script kills itself with SIGTERM.
    write_text(dir_ + "/tree/setup.sh", "#!/bin/sh\nkill -TERM $$\nsleep 5\n", true);
    pack_ok({"--run=./setup.sh"});
    const RunResult r = run_app({"-y"});
    // Shells report a death by signal as 128 plus its number; SIGTERM is 15, so 143 is expected.
    EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.out;
    EXPECT_TRUE(is_empty_dir(tmp_));
}

TEST_F(SetupRun, ANoexecTmpdirIsPassedOverForAPlaceWhereTheCommandRuns) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a noexec tmpfs needs root";
    // A trial mount shows whether this machine allows the setup at all. It lives in a private
    // mount namespace and disappears with the process, leaving the real directory untouched.
    RunSpec probe;
    probe.program = "/usr/bin/unshare";
    probe.args = {"-m", "--propagation", "private", "sh", "-c",
                  "mount -t tmpfs -o noexec tmpfs '" + tmp_ + "' && echo mounted"};
    if (test_support::run(probe).out != "mounted\n") GTEST_SKIP() << "can't mount a tmpfs here (no mount namespace)";
    pack_ok({"--run=./setup.sh"});
    RunSpec spec;
    spec.program = "/usr/bin/unshare";
    spec.cwd = dir_ + "/start";
    // Mount and program share one shell because the mount is visible only inside this namespace.
    // The status is saved before ls, which would overwrite `$?`, and ls prints whatever was left
    // in the directory.
    spec.args = {"-m", "--propagation", "private", "sh", "-c",
                 "mount -t tmpfs -o noexec tmpfs '" + tmp_ + "' && ./app.run -y; status=$?; "
                 "ls -A '" + tmp_ + "'; exit $status"};
    const RunResult r = test_support::run(spec);
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("(" + tmp_ + " is mounted noexec)"), std::string::npos) << r.out;
    const std::string rec = record();
    // With $TMPDIR ruled out, the work directory is created beside the self-extractor.
    EXPECT_NE(rec.find("cwd=" + fs::canonical(dir_ + "/start").string() + "/devade-"), std::string::npos) << rec;
    // Removed from beside the self-extractor too; nothing was left in $TMPDIR.
    for (const auto& e : fs::directory_iterator(dir_ + "/start"))
        EXPECT_NE(e.path().filename().string().rfind("devade-", 0), 0u) << e.path();
    // "Running ./setup.sh\n" is 19 characters long, so this is everything printed after it. Since
    // ls comes last, an empty rest means that it found nothing.
    EXPECT_EQ(r.out.substr(r.out.rfind("Running ./setup.sh\n") + 19), "");
}

TEST_F(SetupRun, AProgramThatCanNotStartEndsTheRunWithExitCodeOne) {
    // Written by the writer: the packing tool would refuse it.
    zuk::Archive a;
    a.main.name = "SETUP.EXE";
    // The command travels as an extended header of the main header. It names a program that is not
    // among the entries, of which "a.txt" is the only one.
    a.main.extended_headers.push_back(encode({"./missing.sh", "x"}, ""));
    zuk::Entry e;
    e.header.name = "a.txt";
    e.content = {'a', '\n'};
    a.entries.push_back(e);
    const std::string sfx = test_support::write_mz_sfx(dir_ + "/start", zuk::archive_bytes(a));
    const RunResult r = test_support::run_sfx(sfx, {"-y"}, dir_ + "/start");
    // Failing to start is the module's own error and gives 1, whereas a command that did start
    // would pass on its own status.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Running ./missing.sh\n\nCan't run ./missing.sh: No such file or directory\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(is_empty_dir(tmp_));
}

TEST_F(SetupRun, PackingRefusesWhatCanNotBeAnInstaller) {
    write_text(dir_ + "/tree/plain.txt", "not a program\n");
    // The length is given explicitly because the text holds a NUL, at which the string would
    // otherwise end after "ok".
    write_text(dir_ + "/bad-licence", std::string("ok\0no", 5));
    // The byte after "caf" is at offset 3, counted from 0, which is the position the message has
    // to name. A line feed can't continue the sequence it begins, so the text is not valid UTF-8.
    write_text(dir_ + "/latin1", "caf\xe9\n");
    // Starts with the escape character, 0x1b, which the message reports as decimal 27.
    write_text(dir_ + "/escape", "\x1b[2Jclear\n");
    struct Case {
        std::vector<std::string> options;
        // In this table 2 marks a command line that makes no sense in itself, such as an open
        // quote or options that don't go together, and 1 marks a file or path that was looked at
        // and refused.
        int exit_code;
        const char* message;
    };
    const Case cases[] = {
        {{"--run=./missing.sh"}, 1, "is not a file of the packed tree"},
        {{"--run=./plain.txt"}, 1, "is not executable"},
        {{"--run=./data"}, 1, "is not a regular file"},
        {{"--run=../setup.sh"}, 1, "is not a path inside the packed tree"},
        {{"--run=/bin/sh"}, 1, "is not a path inside the packed tree"},
        {{"--run=./setup.sh 'open"}, 2, "quote is not closed"},
        {{"--run=   "}, 2, "the command is empty"},
        {{"--license=" + dir_ + "/escape"}, 2, "go with --run"},
        {{"--run=./setup.sh", "--license=" + dir_ + "/bad-licence"}, 1, "holds a NUL byte"},
        {{"--run=./setup.sh", "--license=" + dir_ + "/latin1"}, 1, "no UTF-8 at byte 3"},
        {{"--run=./setup.sh", "--license=" + dir_ + "/escape"}, 1, "control character 27"},
        {{"--run=./setup.sh", "--dos"}, 2, "can't go with --dos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        // Uses a name that no successful packing produces, so the check below can't be misled by
        // an earlier output; a refusal must leave no file behind.
        const RunResult r = pack(c.options, "refused.run");
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ + "/start/refused.run"));
    }
}

// An archive without the extension: its output is as it always was, the
// installer's long options included (refused as a bad switch, before the
// archive is even looked at), and so is its help.
TEST_F(SetupRun, AnOrdinaryArchiveKnowsNothingOfIt) {
    pack_ok({});
    testing::internal::CaptureStdout();
    // The usage text is produced inside the test process and then compared with what the real
    // program prints, so the two can't drift apart.
    print_usage();
    con_flush();
    const std::string usage = testing::internal::GetCapturedStdout();
    const std::string banner = test_support::banner("app.run");
    for (const char* option : {"--args", "--noexec", "--keep", "--help"}) {
        SCOPED_TRACE(option);
        const RunResult r = run_app({"-y", option, "x"});
        EXPECT_EQ(r.exit_code, 1);
        // The first '-' is the switch character and the second is judged as a letter, which is why
        // the message ends in "-". Only a bare "--" ends the switches.
        EXPECT_EQ(r.out, banner + "Bad switch or command: -\n\n" + usage);
    }
    const RunResult help = run_app({"-?"});
    EXPECT_EQ(help.out, banner + usage);
    const RunResult listed = run_app({"-l"});
    // The listing of an archive packed without a command must not mention one.
    EXPECT_EQ(listed.out.find("Setup"), std::string::npos);
    // After the switch character "/" an installer's long option is a file
    // specification, as for any archive.
    pack_ok({"--run=./setup.sh"});
    // "/y" fixes "/" as the switch character, so "--args" is a file specification that matches
    // nothing. The result is an ordinary extraction of 0 files, and the command is not run.
    const RunResult slash = run_app({"/y", "--args"});
    EXPECT_EQ(slash.exit_code, 0);
    EXPECT_NE(slash.out.find("     0 file(s)\n"), std::string::npos) << slash.out;
    EXPECT_FALSE(ran());
    const RunResult installer_help = run_app({"--help"});
    EXPECT_EQ(installer_help.exit_code, 0);
    // An installer's help begins with exactly the ordinary banner and usage text, and its own
    // options are added after them.
    EXPECT_EQ(installer_help.out.rfind(banner + usage, 0), 0u);
    EXPECT_NE(installer_help.out.find("--args ...   pass the arguments"), std::string::npos);
    EXPECT_EQ(run_app({"-?"}).out, installer_help.out);
}

}  // namespace
