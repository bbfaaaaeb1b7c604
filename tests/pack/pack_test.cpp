// The packing tool end to end: trees packed by devade-pack, then tested and
// extracted by the self-extractor it wrote, and compared with what went in;
// the command line's errors and exit codes; and the promise that a failed or
// interrupted run leaves no output behind.
#ifdef DEVADE_PACK_BINARY

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zuk/format/security_envelope.h"
#include "tests/support/fixtures.h"
#include "tests/support/output_text.h"
#include "tests/support/run_process.h"
#include "tests/support/archive_builder.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::RunSpec;

// --- Files on disk ----------------------------------------------------------

std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void set_mtime(const std::string& path, std::time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void put_file(const std::string& path, const std::string& content, std::time_t mtime = 0) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    if (mtime != 0) set_mtime(path, mtime);
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bytes that no compressor can shrink, the same on every run.
std::string noise(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Text with repeats, which compresses well.
std::string prose(std::size_t size) {
    std::string s;
    for (unsigned i = 0; s.size() < size; ++i) s += "Line " + std::to_string(i % 97) + " of the notes.\n";
    return s.substr(0, size);
}

// Letters at random: slow work for the encoder, which finds many short matches.
std::string letters(std::size_t size) {
    std::string s = noise(size);
    for (char& c : s) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 10);
    return s;
}

// What a tree holds, as far as packing keeps it: every path, whether it is a
// directory, and for files their bytes, modification time and read-only bit.
struct Node {
    bool directory = false;
    std::string bytes;
    std::time_t mtime = 0;
    bool read_only = false;
    bool operator==(const Node&) const = default;
};

std::map<std::string, Node> snapshot(const std::string& root) {
    std::map<std::string, Node> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        Node n;
        n.directory = S_ISDIR(st.st_mode);
        if (!n.directory) {
            n.bytes = file_text(e.path());
            n.mtime = st.st_mtime;
            n.read_only = (st.st_mode & S_IWUSR) == 0;
        }
        tree[fs::relative(e.path(), root).string()] = n;
    }
    return tree;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// --- Processes --------------------------------------------------------------


RunResult pack(const std::vector<std::string>& args, const std::string& cwd, const std::string& input = "") {
    RunSpec spec;
    spec.program = DEVADE_PACK_BINARY;
    spec.args = args;
    spec.cwd = cwd;
    spec.input = input;
    return test_support::run(spec);
}

RunResult run_setup(const std::string& setup, const std::vector<std::string>& args, const std::string& cwd) {
    RunSpec spec;
    spec.program = setup;
    spec.args = args;
    spec.cwd = cwd;
    return test_support::run(spec);
}

constexpr int DEV_NULL = -1;
constexpr int AS_PREPARED = -2;

// Starts the packer after `prepare` has run in the child, with its standard
// streams on `stdio_fd`, on /dev/null, or as `prepare` left them; returns its pid.
pid_t spawn_pack(const std::vector<std::string>& args, const std::string& cwd, int stdio_fd,
                 const std::function<void()>& prepare = {}, const char* program = DEVADE_PACK_BINARY) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (prepare) prepare();
    if (stdio_fd != AS_PREPARED) {
        const int fd = stdio_fd >= 0 ? stdio_fd : ::open("/dev/null", O_RDWR);
        for (int target = 0; target < 3; ++target) ::dup2(fd, target);
    }
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// --- Fixture ----------------------------------------------------------------

class Pack : public testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::make_temp_dir("pack");
        src_ = dir_ + "/src";
        fs::create_directories(src_);
    }
    void TearDown() override {
        if (!HasFailure()) test_support::remove_tree(dir_);
    }

    // A tree with what packing must keep: paths and an empty directory,
    // compressible, incompressible and empty files, a read-only file, a name
    // beyond ASCII, stamps at even seconds.
    void make_sample_tree() {
        put_file(src_ + "/README.TXT", "Read me.\nSecond line.\n", local_time(2001, 2, 3, 4, 5, 6));
        put_file(src_ + "/docs/NOTES.TXT", prose(20000), local_time(1999, 12, 31, 23, 59, 58));
        put_file(src_ + "/data/RANDOM.BIN", noise(40000), local_time(2020, 6, 15, 12, 0, 0));
        put_file(src_ + "/data/EMPTY.DAT", "", local_time(1980, 1, 1, 0, 0, 0));
        put_file(src_ + "/data/caf\xc3\xa9.txt", "accent\n", local_time(2010, 10, 10, 10, 10, 10));
        put_file(src_ + "/data/LOCKED.TXT", "locked\n", local_time(2005, 5, 5, 5, 5, 4));
        ::chmod((src_ + "/data/LOCKED.TXT").c_str(), 0444);
        fs::create_directories(src_ + "/docs/empty");
    }

    std::string make_dir(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        fs::create_directories(path);
        return path;
    }

    std::string dir_;
    std::string src_;
};

// --- Round trips ------------------------------------------------------------

struct RoundTripCase {
    const char* level;
    const char* password;  // "" for none
};

TEST_F(Pack, TreesComeBackWholeAtEveryLevelWithAndWithoutPassword) {
    make_sample_tree();
    const RoundTripCase cases[] = {
        {"-0", ""}, {"-1", ""}, {"-6", ""}, {"-9", ""}, {"-0", "Secr3t pass"}, {"-9", "Secr3t pass"},
    };
    int run_number = 0;
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(std::string(c.level) + " password '" + c.password + "'");
        const std::string work = make_dir("run" + std::to_string(run_number++));
        const std::string out = make_dir(fs::path(work).filename().string() + "/extracted");
        std::vector<std::string> args = {c.level, "-o", work + "/setup", src_};
        std::vector<std::string> g;
        if (*c.password != '\0') {
            put_file(work + "/pw", std::string(c.password) + "\n");
            args.push_back("--password-file=" + work + "/pw");
            g.push_back(std::string("-g") + c.password);
        }
        const RunResult packed = pack(args, dir_);
        ASSERT_EQ(packed.exit_code, 0) << packed.err;

        std::vector<std::string> test_args = {"-t"};
        test_args.insert(test_args.end(), g.begin(), g.end());
        const RunResult tested = run_setup(work + "/setup", test_args, work);
        EXPECT_EQ(tested.exit_code, 0) << tested.out;
        EXPECT_NE(tested.out.find("Testing docs\\NOTES.TXT"), std::string::npos) << tested.out;
        EXPECT_EQ(tested.out.find("error"), std::string::npos) << tested.out;

        std::vector<std::string> extract_args = {"-x", "-y"};
        extract_args.insert(extract_args.end(), g.begin(), g.end());
        const RunResult extracted = run_setup(work + "/setup", extract_args, out);
        EXPECT_EQ(extracted.exit_code, 0) << extracted.out;
        EXPECT_EQ(snapshot(out), snapshot(src_));
    }
}

// A text file as it comes back from the self-extractor: CR LF was stored as
// LF, and every LF is written as CR LF.
std::string extracted_text(const std::string& original) {
    std::string stored;
    for (std::size_t i = 0; i < original.size(); ++i)
        if (!(original[i] == '\r' && i + 1 < original.size() && original[i + 1] == '\n')) stored += original[i];
    std::string out;
    for (char c : stored) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

TEST_F(Pack, LargeFilesAreReadInPiecesAndComeBackWhole) {
    // The packer reads 256 KiB at a time.  The text file has a CR LF split
    // across the first two pieces, a lone CR at the end of the second and a
    // CR as its last byte; the others are several windows long, one to be
    // compressed and one that only gets longer and is stored.
    const std::size_t PIECE = 256 * 1024;
    std::string text;
    for (unsigned i = 0; text.size() < 3 * PIECE; ++i) text += "Line " + std::to_string(i % 997) + " of the text.\r\n";
    text[PIECE - 1] = '\r';
    text[PIECE] = '\n';
    text[2 * PIECE - 1] = '\r';
    text[2 * PIECE] = 'x';
    text.back() = '\r';
    std::string repeats;
    for (unsigned i = 0; repeats.size() < 5 * PIECE; ++i)
        repeats += noise(3000).substr(i % 7 * 100, 1500) + prose(5000).substr(i % 13 * 50, 2500);
    put_file(src_ + "/BIG.TXT", text);
    put_file(src_ + "/REPEATS.BIN", repeats);
    put_file(src_ + "/NOISE.BIN", noise(2 * PIECE + 12345));
    put_file(dir_ + "/pw", "streamed\n");
    for (const char* password : {"", "streamed"}) {
        SCOPED_TRACE(std::string("password '") + password + "'");
        std::vector<std::string> args = {"-f", "--text", "*.TXT", "-o", "setup", "src"};
        std::vector<std::string> g;
        if (*password != '\0') {
            args.push_back("--password-file=pw");
            g.push_back(std::string("-g") + password);
        }
        ASSERT_EQ(pack(args, dir_).exit_code, 0);
        const RunResult listed = run_setup(dir_ + "/setup", {"-l"}, dir_);
        EXPECT_NE(listed.out.find("NOISE.BIN        536633     536633 1.000"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find(std::string(" B 1") + (*password ? "G" : " ") + "\n"), std::string::npos)
            << listed.out;
        fs::remove_all(dir_ + "/out");
        const std::string out = make_dir("out");
        std::vector<std::string> extract_args = {"-x", "-y"};
        extract_args.insert(extract_args.end(), g.begin(), g.end());
        const RunResult extracted = run_setup(dir_ + "/setup", extract_args, out);
        EXPECT_EQ(extracted.exit_code, 0) << extracted.out;
        EXPECT_TRUE(file_text(out + "/BIG.TXT") == extracted_text(text));
        EXPECT_TRUE(file_text(out + "/REPEATS.BIN") == repeats);
        EXPECT_TRUE(file_text(out + "/NOISE.BIN") == noise(2 * PIECE + 12345));
    }
}

TEST_F(Pack, AFileThatChangesWhileItIsPackedIsRefused) {
    // A file that grows, and one that shrinks: its segments are read by the
    // threads that compress them, and one that finds the file shorter, or
    // the check at the end, refuses it.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"GROWS.TXT", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }},
        {"SHRINKS.BIN", [](const std::string& path) { fs::resize_file(path, 1 << 20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = src_ + "/" + c.name;
        fs::remove_all(src_);
        put_file(file, letters(16 << 20));
        const std::string out = make_dir(std::string("out") + c.name);
        const std::string log = out + ".log";
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid = spawn_pack({"-T2", "--format=bare", "-o", out + "/archive", src_}, dir_, fd);
        ::close(fd);
        // Entry data in the temporary output means the file is open and
        // being read; then it changes.
        bool reading = false;
        for (int tries = 0; tries < 100000 && !reading; ++tries) {
            for (const auto& e : fs::directory_iterator(out))
                reading = reading || (e.path().filename().string().rfind(".archive.", 0) == 0 && e.file_size() > 1000);
            if (!reading) ::usleep(1000);
        }
        c.change(file);
        const int status = wait_for(pid);
        ASSERT_TRUE(reading) << "the output never grew";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(file_text(log).find(file + " changed while it was being packed"), std::string::npos)
            << file_text(log);
        EXPECT_EQ(names_in(out), std::vector<std::string>{});
    }
}

// While a large first file is compressed, a directory of the tree, listed
// already, is swapped for a link to a directory outside it.  Its files are
// opened from the directories that were listed, never through the link: a
// read failure, under the usual rules for one, and nothing from outside.
TEST_F(Pack, ADirectorySwappedForALinkWhilePackingLeadsNowhereElse) {
    put_file(src_ + "/A.BIN", letters(32 << 20));
    put_file(src_ + "/sub/INNER.TXT", "inside the tree\n");
    put_file(dir_ + "/outside/INNER.TXT", "outside the tree\n");
    put_file(dir_ + "/outside/EXTRA.TXT", "outside as well\n");
    // How long the output is before any entry's data: a tree of one empty file.
    put_file(dir_ + "/tiny/E", "");
    ASSERT_EQ(pack({"-q", "-o", "tiny.exe", "tiny"}, dir_).exit_code, 0);
    const std::uintmax_t front = fs::file_size(dir_ + "/tiny.exe");

    struct Case {
        std::vector<std::string> options;
        int exit_code;
        const char* prefix;  // of the message
    };
    const Case cases[] = {
        {{}, 1, "devade-pack: "},
        {{"--ignore-failed-read"}, 0, "devade-pack: warning: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exit_code);
        fs::remove_all(src_ + "/sub");
        put_file(src_ + "/sub/INNER.TXT", "inside the tree\n");
        fs::remove_all(dir_ + "/moved");
        fs::remove(dir_ + "/setup");
        const std::string log = dir_ + "/log";
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args = {"-9", "-T1", "-o", "setup", "src"};
        args.insert(args.begin(), c.options.begin(), c.options.end());
        const pid_t pid = spawn_pack(args, dir_, fd);
        ::close(fd);
        // The first file's data going out means the walk is over and the
        // file is being compressed; then the directory is swapped.
        bool packing = false;
        for (int tries = 0; tries < 100000 && !packing; ++tries) {
            for (const auto& e : fs::directory_iterator(dir_)) {
                std::error_code error;
                packing = packing || (e.path().filename().string().rfind(".setup.", 0) == 0 &&
                                      e.file_size(error) > front + 65536);
            }
            if (!packing) ::usleep(1000);
        }
        fs::rename(src_ + "/sub", dir_ + "/moved");
        fs::create_directory_symlink(dir_ + "/outside", src_ + "/sub");
        const int status = wait_for(pid);
        fs::remove(src_ + "/sub");
        ASSERT_TRUE(packing) << "the output never grew";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << file_text(log);
        EXPECT_NE(file_text(log).find(std::string(c.prefix) + "can't open src/sub/INNER.TXT: it is not what was "
                                      "there when the files were listed"),
                  std::string::npos)
            << file_text(log);
        if (c.exit_code != 0) {
            EXPECT_FALSE(fs::exists(dir_ + "/setup"));
            continue;
        }
        const std::string out = make_dir("out");
        ASSERT_EQ(run_setup(dir_ + "/setup", {"-x", "-y"}, out).exit_code, 0);
        EXPECT_EQ(names_in(out), (std::vector<std::string>{"A.BIN", "sub"}));
        EXPECT_EQ(names_in(out + "/sub"), std::vector<std::string>{});
    }
}

TEST_F(Pack, StoresWhatDoesNotShrinkAndGarblesWhatItStores) {
    put_file(src_ + "/RANDOM.BIN", noise(5000));
    put_file(src_ + "/TEXT.TXT", prose(5000));
    put_file(dir_ + "/pw", "pw\n");
    ASSERT_EQ(pack({"-o", "setup", "--password-file", "pw", "src"}, dir_).exit_code, 0);
    const RunResult listed = run_setup(dir_ + "/setup", {"-l"}, dir_);
    // Method digit, then the garbled mark, in the last column of the listing.
    EXPECT_NE(listed.out.find("RANDOM.BIN         5000       5000 1.000"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" B 0G\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" B 1G\n"), std::string::npos) << listed.out;
    // Without the password nothing is written.
    const RunResult refused = run_setup(dir_ + "/setup", {"-x", "-y", "out/"}, dir_);
    EXPECT_NE(refused.out.find("File is encrypted, Skipped RANDOM.BIN"), std::string::npos) << refused.out;
    EXPECT_FALSE(fs::exists(dir_ + "/out/RANDOM.BIN"));
    // The stored data is not the plain file.
    EXPECT_EQ(file_text(dir_ + "/setup").find(noise(5000).substr(0, 64)), std::string::npos);
}

TEST_F(Pack, TextFilesGetDosLineEndsAndOthersStayByteForByte) {
    put_file(src_ + "/NOTES.txt", "one\r\ntwo\nthree");
    put_file(src_ + "/DATA.BIN", "one\r\ntwo\n");
    ASSERT_EQ(pack({"-o", "setup", "--text", "*.TXT", "src"}, dir_).exit_code, 0);
    const std::string out = make_dir("out");
    ASSERT_EQ(run_setup(dir_ + "/setup", {"-x", "-y"}, out).exit_code, 0);
    EXPECT_EQ(file_text(out + "/NOTES.txt"), "one\r\ntwo\r\nthree");
    EXPECT_EQ(file_text(out + "/DATA.BIN"), "one\r\ntwo\n");
}

TEST_F(Pack, FilesNamedOnTheCommandLineAreStoredWithoutPaths) {
    make_sample_tree();
    ASSERT_EQ(pack({"-o", "setup", "src/docs/NOTES.TXT", "src/README.TXT"}, dir_).exit_code, 0);
    const std::string out = make_dir("out");
    ASSERT_EQ(run_setup(dir_ + "/setup", {"-x", "-y"}, out).exit_code, 0);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"NOTES.TXT", "README.TXT"}));
    EXPECT_EQ(file_text(out + "/NOTES.TXT"), prose(20000));
}

TEST_F(Pack, CommentWithOptionsLineRunsTheSelfExtractorWithoutArguments) {
    put_file(src_ + "/A.TXT", "a\n");
    put_file(dir_ + "/comment", "}}-y -x out/\r\nWelcome to the demo.\r\n");
    ASSERT_EQ(pack({"-o", "setup", "-c", "comment", "src"}, dir_).exit_code, 0);
    const RunResult r = run_setup(dir_ + "/setup", {}, dir_);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Welcome to the demo.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("}}"), std::string::npos) << r.out;
    EXPECT_EQ(file_text(dir_ + "/out/A.TXT"), "a\n");
}

TEST_F(Pack, CommentsTheSelfExtractorCouldNotUseAreRefused) {
    put_file(src_ + "/A.TXT", "a\n");
    const struct {
        std::string comment;
        const char* message;
    } cases[] = {
        {"}}-y -q\n", "which is no switch letter"},
        {"}}-y\t-o\n", "a tab"},
        {"}}" + std::string(80, 'x') + "\n", "reads only 79"},
        {std::string(2048, 'c'), "at most 2047"},
        {std::string("a\0b", 3), "NUL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        put_file(dir_ + "/comment", c.comment);
        const RunResult r = pack({"-o", "setup", "-c", "comment", "src"}, dir_);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ + "/setup"));
    }
    // A comment of exactly 2047 characters, with a valid options line, fits.
    put_file(dir_ + "/comment", "}}-y -o out/\n" + std::string(2047 - 13, 'c'));
    EXPECT_EQ(pack({"-o", "setup", "-c", "comment", "src"}, dir_).exit_code, 0);
}

// A target directory in the options line that the self-extractor would
// refuse to extract into is refused when packing, with the self-extractor's
// own words; the same comment in an archive made without the check shows
// them.  A target it takes, or one it does not use (l, t, or b, where the
// user may type another), packs and runs.
TEST_F(Pack, AnOptionsLineTargetTheSelfExtractorWouldRefuseIsRefused) {
    put_file(src_ + "/A.TXT", "a\n");
    const struct {
        std::string options;  // after "}}"
        std::string refused;  // the target as the self-extractor names it; "" when it is taken
    } cases[] = {
        {"-y -x /abs/", "\\abs\\"},
        {"-y ../", "..\\"},
        {"-y sub/../../", "sub\\..\\..\\"},
        {"-y -e C:", "C:"},
        {"-y -- /abs/", "\\abs\\"},
        {"-y -x out/", ""},
        {"-y a:b/..x/", "a:b\\..x\\"},
        {"-y ab:c/", ""},
        {"-l ../", ""},
        {"-t /abs/", ""},
        {"-y -b ../", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove(dir_ + "/setup");
        put_file(dir_ + "/comment", "}}" + c.options + "\nWelcome\n");
        const RunResult packed = pack({"-o", "setup", "-c", "comment", "src"}, dir_);
        if (c.refused.empty()) {
            EXPECT_EQ(packed.exit_code, 0) << packed.err;
            if (c.options.find("-b") == std::string::npos) {
                const RunResult ran = run_setup(dir_ + "/setup", {}, dir_);
                EXPECT_EQ(ran.out.find("Target directory"), std::string::npos) << ran.out;
                EXPECT_EQ(ran.exit_code, 0) << ran.out;
            }
            continue;
        }
        const std::string words = "Target directory " + c.refused + " of the archive leads outside the current directory";
        EXPECT_EQ(packed.exit_code, 1);
        EXPECT_NE(packed.err.find(words), std::string::npos) << packed.err;
        EXPECT_FALSE(fs::exists(dir_ + "/setup"));
        zuk::Archive a;
        a.main.name = "SETUP.ZUK";
        a.main.comment = "}}" + c.options + "\nWelcome\n";
        const zuk::Bytes archive = zuk::archive_bytes(a);
        const RunResult ran = test_support::run_sfx(test_support::write_mz_sfx(dir_, archive), {}, dir_);
        EXPECT_EQ(ran.exit_code, 1);
        EXPECT_NE(ran.out.find("\n" + words + "\n"), std::string::npos) << ran.out;
    }
}

TEST_F(Pack, PlainArchivesBehindAnMzStubOrBare) {
    put_file(src_ + "/A.TXT", prose(3000));
    ASSERT_EQ(pack({"--format=mz", "-o", "SETUP.EXE", "src"}, dir_).exit_code, 0);
    ASSERT_EQ(pack({"--format", "bare", "-o", "archive.zuk", "src"}, dir_).exit_code, 0);

    const std::string mz = file_text(dir_ + "/SETUP.EXE");
    EXPECT_EQ(mz.substr(0, 2), "MZ");
    // The module reads the file it is started as.
    RunSpec spec;
    spec.argv0 = dir_ + "/SETUP.EXE";
    spec.args = {"-t"};
    spec.cwd = dir_;
    const RunResult tested = test_support::run(spec);
    EXPECT_EQ(tested.exit_code, 0) << tested.out;
    EXPECT_NE(tested.out.find("Testing A.TXT"), std::string::npos) << tested.out;

    const std::string bare = file_text(dir_ + "/archive.zuk");
    EXPECT_EQ(bare.substr(0, 2), "\x60\xEA");
    // The end marker, then the security envelope (digest only) as the last bytes.
    const std::size_t envelope = zuk::format::ENVELOPE_DIGEST_ONLY_SIZE;
    EXPECT_EQ(bare.substr(bare.size() - envelope - 4, 4), std::string("\x60\xEA\0\0", 4));
    EXPECT_EQ(bare.substr(bare.size() - envelope, 8), "DEVADESE");
    EXPECT_EQ(mz.substr(512, 2), "\x60\xEA");  // the archive right behind the 512-byte stub
    EXPECT_EQ(::access((dir_ + "/archive.zuk").c_str(), X_OK), -1);
    EXPECT_EQ(::access((dir_ + "/SETUP.EXE").c_str(), X_OK), -1);
}

// --- Names, special files, stamps -------------------------------------------

TEST_F(Pack, NamesMsDosCanNotCarryAreRefusedAndNothingIsWritten) {
    const std::string long_part(200, 'n');
    const struct {
        std::string path;  // below src
        const char* message;
    } cases[] = {
        {"sub/back\\slash", "would read as a directory separator"},
        {"c:drive", "begins like a drive (\"c:\")"},
        {"1:x", "begins like a drive (\"1:\")"},
        {"x:y/z", "begins like a drive (\"x:\")"},
        {long_part + "/" + long_part + "/" + long_part + "/F", "more than the 511"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fs::remove_all(src_);
        put_file(src_ + "/GOOD.TXT", "good\n");
        put_file(src_ + "/" + c.path, "x");
        const RunResult r = pack({"-o", "setup", "src"}, dir_);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
        EXPECT_EQ(names_in(dir_), std::vector<std::string>{"src"});
    }
}

TEST_F(Pack, NamesReachTheTerminalEscapedInWarningsAndTheProgressLine) {
    // A title sequence ended by BEL, an 8-bit CSI in its UTF-8 form and a
    // right-to-left override, in the name of a FIFO (a warning) and of the
    // files packed (the progress line), with a terminal on standard error.
    ASSERT_EQ(::mkfifo((src_ + "/F\x1b]0;owned\x07").c_str(), 0644), 0);
    put_file(src_ + "/P\x1b]0;x\x07\xc2\x9b" "2J.TXT", noise(3 << 20));
    put_file(src_ + "/\xe2\x80\xaeTXT.EXE", noise(2 << 20));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave_name = ::ptsname(master);
    const pid_t pid = spawn_pack({"-1", "-o", "set\xe2\x80\xaeup", "src"}, dir_, AS_PREPARED,
                                 [&] { ::dup2(::open(slave_name.c_str(), O_RDWR | O_NOCTTY), 2); });
    std::string seen;
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
    EXPECT_NE(seen.find("warning: skipping src/F\\x1B]0;owned\\x07: not a regular file"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find("\\xE2\\x80\\xAETXT.EXE"), std::string::npos) << seen;
    EXPECT_NE(seen.find("set\\xE2\\x80\\xAEup: 2 files"), std::string::npos) << seen;  // the summary
    // The tool's own line control (carriage return, erase to the end) only.
    EXPECT_EQ(seen.find("\x1b]"), std::string::npos) << seen;
    EXPECT_EQ(seen.find('\x07'), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\xc2\x9b"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\xe2\x80\xae"), std::string::npos) << seen;
    EXPECT_TRUE(fs::exists(dir_ + "/set\xe2\x80\xaeup"));
}

TEST_F(Pack, ForDosLinksAndSpecialFilesAreSkippedWithAWarning) {
    put_file(src_ + "/A.TXT", "a\n");
    put_file(src_ + "/OLD.TXT", "old\n", local_time(1975, 1, 1, 0, 0, 0));
    fs::create_symlink("A.TXT", src_ + "/LINK.TXT");
    ASSERT_EQ(::mkfifo((src_ + "/FIFO").c_str(), 0644), 0);
    const RunResult r = pack({"--dos", "-o", "setup", "src"}, dir_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: skipping the symbolic link src/LINK.TXT"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: skipping src/FIFO: not a regular file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("src/OLD.TXT: modification time before 1980, stored as 1980-01-01 00:00:00"),
              std::string::npos)
        << r.err;
    const RunResult listed = run_setup(dir_ + "/setup", {"-l"}, dir_);
    EXPECT_EQ(listed.out.find("LINK"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("FIFO"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("OLD.TXT               4          4 1.000 80-01-01 00:00:00"), std::string::npos)
        << listed.out;
}

TEST_F(Pack, TwoFilesUnderOneStoredNameAreRefusedTwoTreesMerge) {
    put_file(dir_ + "/a/docs/X.TXT", "a");
    put_file(dir_ + "/b/docs/Y.TXT", "b");
    put_file(dir_ + "/b/docs/X.TXT", "b");
    const RunResult clash = pack({"-o", "setup", "a", "b"}, dir_);
    EXPECT_EQ(clash.exit_code, 1);
    EXPECT_NE(clash.err.find("a/docs/X.TXT and b/docs/X.TXT would both be stored as docs/X.TXT"), std::string::npos)
        << clash.err;
    fs::remove(dir_ + "/b/docs/X.TXT");
    ASSERT_EQ(pack({"-o", "setup", "a", "b"}, dir_).exit_code, 0);
    const std::string out = make_dir("out");
    ASSERT_EQ(run_setup(dir_ + "/setup", {"-x", "-y"}, out).exit_code, 0);
    EXPECT_EQ(names_in(out + "/docs"), (std::vector<std::string>{"X.TXT", "Y.TXT"}));
}

// --- Threads ------------------------------------------------------------------

// Runs the packer with its standard streams on a log file and `setup` before
// exec; returns its exit code (-1 when a signal ended it) and the log.
std::pair<int, std::string> pack_logged(const std::vector<std::string>& args, const std::string& cwd,
                                        const std::function<void()>& setup = {},
                                        const std::string& program = DEVADE_PACK_BINARY) {
    const std::string log = cwd + "/pack.log";
    const int fd = ::open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    const int status = wait_for(spawn_pack(args, cwd, fd, setup, program.c_str()));
    ::close(fd);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, file_text(log)};
}

TEST_F(Pack, TheOutputIsTheSameForEveryThreadCount) {
    // Larger than three segments, with text and short-match work, and small
    // files around it.
    put_file(src_ + "/A.TXT", "first\n");
    put_file(src_ + "/big/MIXED.DAT", prose(1500000) + letters(1200000) + noise(300000) + prose(900000));
    std::string notes = prose(1100000);
    for (std::size_t at = 1000; at < notes.size(); at += 9973) notes.insert(at, "\r\n");
    put_file(src_ + "/big/NOTES.TXT", notes);
    put_file(src_ + "/z/RANDOM.BIN", noise(2500000));  // stored after its segments are compressed
    std::vector<std::string> outputs;
    for (const char* threads : {"-T1", "--threads=8", "-T3"}) {
        const std::string work = make_dir(std::string("run") + threads);
        const auto [code, log] = pack_logged({threads, "--text=*.txt", "-o", work + "/setup", src_}, dir_,
                                             [] { ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1); });
        ASSERT_EQ(code, 0) << log;
        outputs.push_back(file_text(work + "/setup"));
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
    EXPECT_TRUE(outputs[0] == outputs[2]);
    const RunResult tested = run_setup(dir_ + "/run-T1/setup", {"-t"}, dir_);
    EXPECT_EQ(tested.exit_code, 0) << tested.out;
    EXPECT_EQ(tested.out.find("error"), std::string::npos) << tested.out;
    const std::string out = make_dir("extracted");
    ASSERT_EQ(run_setup(dir_ + "/run-T1/setup", {"-x", "-y"}, out).exit_code, 0);
    EXPECT_TRUE(file_text(out + "/big/MIXED.DAT") == file_text(src_ + "/big/MIXED.DAT"));
    EXPECT_TRUE(file_text(out + "/big/NOTES.TXT") == extracted_text(notes));
    EXPECT_TRUE(file_text(out + "/z/RANDOM.BIN") == file_text(src_ + "/z/RANDOM.BIN"));
    const RunResult listed = run_setup(dir_ + "/run-T1/setup", {"-l"}, dir_);
    EXPECT_NE(listed.out.find("2500000    2500000 1.000"), std::string::npos) << listed.out;
}

TEST_F(Pack, ManyThreadsOverManyFilesStayWithinTheDescriptorLimit) {
    // Each entry in the queue holds its file open, and each thread making a
    // run of small files a directory and a file: with 64 threads they would
    // hold hundreds, more than the limit allows.
    struct Case {
        const char* level;
        int directories;
        int files;  // in each
        std::size_t size;
        rlim_t limit;
    };
    const Case cases[] = {
        {"-6", 1, 300, 0, 40},        // prose(100 + i): all in one run
        {"-9", 10, 24, 250000, 24},   // runs of two files, slow to make
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        fs::remove_all(src_);
        int n = 0;
        for (int d = 0; d < c.directories; ++d)
            for (int i = 0; i < c.files; ++i, ++n)
                put_file(src_ + "/D" + std::to_string(d) + "/F" + std::to_string(i) + ".TXT",
                         prose(c.size != 0 ? c.size : 100 + i));
        const auto [code, log] = pack_logged({c.level, "-T64", "-f", "-o", "setup", "src"}, dir_, [&c] {
            struct rlimit limit = {c.limit, c.limit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        EXPECT_EQ(code, 0) << log;
        const RunResult tested = run_setup(dir_ + "/setup", {"-t"}, dir_);
        EXPECT_EQ(tested.exit_code, 0) << tested.out;
        EXPECT_NE(tested.out.find(std::to_string(n + c.directories) + " file(s)"), std::string::npos) << tested.out;
    }
}

// Directories, links and small files are read and compressed in runs on
// the threads; files of more than a segment, between them, the other way.
TEST_F(Pack, TreesOfSmallFilesGiveTheSameOutputForEveryThreadCount) {
    for (int d = 0; d < 12; ++d) {
        const std::string dir = src_ + "/D" + std::to_string(d);
        for (int f = 0; f < 40; ++f) {
            const std::string name = dir + "/F" + std::to_string(f);
            const int kind = (d * 40 + f) % 7;
            if (kind == 0) put_file(name + ".BIN", noise(100 + 97 * f));  // stored
            else if (kind == 1) put_file(name + ".DAT", "");
            else if (kind == 2) put_file(name + ".TXT", "one\r\ntwo\r\n" + prose(3000 + 211 * f) + "\r");
            else put_file(name + ".DAT", prose(500 + 1013 * f) + letters(300 * f));
        }
        fs::create_directories(dir + "/EMPTY");
        put_file(dir + "/SHARED.DAT", prose(700));
        fs::create_symlink("SHARED.DAT", dir + "/LINK");
        fs::create_hard_link(dir + "/SHARED.DAT", dir + "/HARD");
    }
    put_file(src_ + "/D3/MID.DAT", letters(300000) + prose(200000));   // a few segments
    put_file(src_ + "/D7/LONG.TXT", prose(1200000));                    // text, read on one thread
    put_file(src_ + "/D7/RANDOM.BIN", noise(700000));                   // stored after its segments
    for (const char* level : {"-0", "-6", "-9"}) {
        SCOPED_TRACE(level);
        std::vector<std::string> outputs;
        for (const char* threads : {"-T1", "-T3", "-T8"}) {
            const std::string work = make_dir(std::string("run") + level + threads);
            const auto [code, log] = pack_logged({level, threads, "--text=*.txt", "-o", work + "/setup", src_}, dir_,
                                                 [] { ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1); });
            ASSERT_EQ(code, 0) << log;
            outputs.push_back(file_text(work + "/setup"));
        }
        EXPECT_TRUE(outputs[0] == outputs[1]);
        EXPECT_TRUE(outputs[0] == outputs[2]);
        const std::string setup = dir_ + "/run" + level + "-T8/setup";
        const RunResult tested = run_setup(setup, {"-t"}, dir_);
        EXPECT_EQ(tested.exit_code, 0) << tested.out;
        EXPECT_NE(tested.out.find("543 file(s)"), std::string::npos) << tested.out;
    }
}

// Root's real user with another effective one: access(), as the walk asks
// it, still says a root-only file can be read, open() refuses it, as it
// would refuse a file that changed after the walk.
void refused_only_when_opened() {
    if (::setresuid(0, 65534, 0) != 0) ::_exit(126);
}

// The files that fail to open are met by the threads in any order; the
// messages come in the order of the archive, the same for every thread
// count: each warning in its place, or the first failure alone.
TEST_F(Pack, FilesThatFailToOpenAreReportedInArchiveOrder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to open files as another user";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak check at exit can't run in a process whose real and effective users differ";
#endif
    ::chmod(dir_.c_str(), 0777);
    const std::vector<std::string> refused = {"D0/F07.TXT", "D0/G.BIN", "D1/F30.TXT", "D1/F31.TXT",
                                              "D2/F59.TXT", "D3/A.TXT",  "D3/G.BIN"};
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 60; ++f) put_file(src_ + "/D" + std::to_string(d) + "/F" + std::to_string(f) + ".TXT",
                                              prose(9000 + f));
    for (const char* big : {"D0/G.BIN", "D2/G.BIN", "D3/G.BIN"}) put_file(src_ + "/" + big, letters(600000));
    put_file(src_ + "/D0/F07.TXT", prose(5000));
    put_file(src_ + "/D3/A.TXT", "first\n");
    for (const std::string& name : refused) ::chmod((src_ + "/" + name).c_str(), 0600);
    std::string warnings;
    for (const std::string& name : refused)
        warnings += "devade-pack: warning: can't open src/" + name + ": Permission denied\n";
    // The packer as its effective user can reach it (a bare archive needs no
    // module beside it).
    const std::string program = test_support::program_reachable_by(DEVADE_PACK_BINARY, {65534, 0});
    for (const char* threads : {"-T1", "-T8"}) {
        SCOPED_TRACE(threads);
        auto [code, log] = pack_logged({threads, "-q", "-f", "--format=bare", "--ignore-failed-read", "-o", "setup", "src"},
                                       dir_, refused_only_when_opened, program);
        EXPECT_EQ(code, 0) << log;
        EXPECT_EQ(log, warnings);
        std::tie(code, log) = pack_logged({threads, "-q", "-f", "--format=bare", "-o", "setup", "src"}, dir_,
                                          refused_only_when_opened, program);
        EXPECT_EQ(code, 1) << log;
        EXPECT_EQ(log, "devade-pack: can't open src/D0/F07.TXT: Permission denied\n");
    }
    // A file named on the command line fails even so: after the warnings
    // of the tree before it.
    put_file(dir_ + "/NAMED.BIN", letters(600000));
    ::chmod((dir_ + "/NAMED.BIN").c_str(), 0600);
    for (const char* threads : {"-T1", "-T8"}) {
        SCOPED_TRACE(threads);
        const auto [code, log] = pack_logged({threads, "-q", "-f", "--format=bare", "--ignore-failed-read", "-o", "setup", "src",
                                              "NAMED.BIN"},
                                             dir_, refused_only_when_opened, program);
        EXPECT_EQ(code, 1) << log;
        EXPECT_EQ(log, warnings + "devade-pack: can't open NAMED.BIN: Permission denied\n");
    }
}

// --- Choosing what to pack ----------------------------------------------------

TEST_F(Pack, ExcludedNamesAndPathsAreLeftOut) {
    put_file(src_ + "/KEEP.TXT", "keep\n");
    put_file(src_ + "/data/Image.BIN", "binary");
    put_file(src_ + "/data/KEEP.DAT", "kept");
    put_file(src_ + "/drafts/ONE.TXT", "draft");
    put_file(src_ + "/docs/drafts/TWO.TXT", "nested draft");
    put_file(dir_ + "/LONE.BIN", "named on the command line");
    const std::string work = make_dir("work");
    const RunResult packed = pack({"--exclude=*.bin", "--exclude", "docs/drafts", "--exclude=drafts/*", "-o",
                                   work + "/setup", src_, "LONE.BIN"},
                                  dir_);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    const std::string out = make_dir("work/out");
    ASSERT_EQ(run_setup(work + "/setup", {"-x", "-y"}, out).exit_code, 0);
    std::vector<std::string> got;
    for (const auto& [path, node] : snapshot(out)) got.push_back(path);
    EXPECT_EQ(got, (std::vector<std::string>{"KEEP.TXT", "data", "data/KEEP.DAT", "docs", "drafts"}));
}

// Without the capabilities that let root read anything, so that permissions
// count for the packer whoever runs the tests.
void honour_permissions() {
    if (::geteuid() != 0) return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) ::_exit(126);
}

TEST_F(Pack, IgnoreFailedReadWarnsAboutWhatItCanNotReadAndGoesOn) {
    put_file(src_ + "/OK.TXT", "readable\n");
    put_file(src_ + "/SECRET.TXT", "no access\n");
    put_file(src_ + "/closed/INSIDE.TXT", "behind a closed door\n");
    put_file(dir_ + "/NAMED.TXT", "no access either\n");
    ::chmod((src_ + "/SECRET.TXT").c_str(), 0);
    ::chmod((dir_ + "/NAMED.TXT").c_str(), 0);
    ::chmod((src_ + "/closed").c_str(), 0);

    auto [code, log] = pack_logged({"-o", "setup", "src"}, dir_, honour_permissions);
    EXPECT_EQ(code, 1) << log;
    EXPECT_NE(log.find("can't pack src/SECRET.TXT: Permission denied"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(dir_ + "/setup"));

    std::tie(code, log) = pack_logged({"--ignore-failed-read", "-o", "setup", "src"}, dir_, honour_permissions);
    EXPECT_EQ(code, 0) << log;
    EXPECT_NE(log.find("warning: can't pack src/SECRET.TXT: Permission denied"), std::string::npos) << log;
    EXPECT_NE(log.find("warning: can't read the directory src/closed: Permission denied"), std::string::npos)
        << log;
    const std::string out = make_dir("out");
    ASSERT_EQ(run_setup(dir_ + "/setup", {"-x", "-y"}, out).exit_code, 0);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"OK.TXT", "closed"}));

    // A file named on the command line is no part of a tree: it still fails.
    std::tie(code, log) =
        pack_logged({"--ignore-failed-read", "-f", "-o", "setup", "src", "NAMED.TXT"}, dir_, honour_permissions);
    EXPECT_EQ(code, 1) << log;
    EXPECT_NE(log.find("can't pack NAMED.TXT: Permission denied"), std::string::npos) << log;
    ::chmod((src_ + "/closed").c_str(), 0755);
}

// --- Standard output ----------------------------------------------------------

TEST_F(Pack, DashWritesTheArchiveToStandardOutputButNotToATerminal) {
    put_file(src_ + "/A.TXT", prose(50000));
    const std::string setup = dir_ + "/setup";
    const int fd = ::open(setup.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0755);
    const int status = wait_for(spawn_pack({"-q", "-o", "-", "src"}, dir_, AS_PREPARED, [fd] {
        ::dup2(fd, 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 2);
    }));
    ::close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const RunResult tested = run_setup(setup, {"-t"}, dir_);
    EXPECT_EQ(tested.exit_code, 0) << tested.out;
    EXPECT_NE(tested.out.find("OK"), std::string::npos) << tested.out;
    EXPECT_FALSE(fs::exists(dir_ + "/-"));

    // A terminal on standard output: refused before any work.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave_name = ::ptsname(master);
    const std::string log = dir_ + "/log";
    const int log_fd = ::open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    const int refused = wait_for(spawn_pack({"-o", "-", "src"}, dir_, AS_PREPARED, [&] {
        ::dup2(::open(slave_name.c_str(), O_RDWR | O_NOCTTY), 1);
        ::dup2(log_fd, 2);
    }));
    ::close(log_fd);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(refused));
    EXPECT_EQ(WEXITSTATUS(refused), 2);
    EXPECT_NE(file_text(log).find("devade-pack: the archive is not written to a terminal"), std::string::npos)
        << file_text(log);
}

TEST_F(Pack, AFailedWriteToStandardOutputFailsTheRun) {
    put_file(src_ + "/A.BIN", noise(300000));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);  // nobody reads: EPIPE (SIGPIPE is handled)
    const std::string log = dir_ + "/log";
    const int log_fd = ::open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    const std::string tmp = make_dir("tmp");
    const int status = wait_for(spawn_pack({"-o", "-", "src"}, dir_, AS_PREPARED, [&] {
        ::signal(SIGPIPE, SIG_DFL);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::dup2(pipe_fds[1], 1);
        ::dup2(log_fd, 2);
    }));
    ::close(pipe_fds[1]);
    ::close(log_fd);
    ASSERT_TRUE(WIFEXITED(status)) << file_text(log);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(file_text(log).find("can't write to standard output: Broken pipe"), std::string::npos)
        << file_text(log);
    EXPECT_EQ(names_in(tmp), std::vector<std::string>{});
}

TEST_F(Pack, AClosedStandardOutputIsRefusedForTheArchiveAndTakenByNoFile) {
    put_file(src_ + "/A.TXT", prose(50000));
    const std::string log = dir_ + "/log";
    const std::string tmp = make_dir("tmp");
    // Closed as a shell's ">&-" leaves it; the temporary file would take its
    // number and the archive would be copied into itself.
    auto closed_stdout = [&] {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::dup2(::open("/dev/null", O_RDONLY), 0);
        ::dup2(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        ::close(1);
    };
    const int refused = wait_for(spawn_pack({"-o", "-", "src"}, dir_, AS_PREPARED, closed_stdout));
    ASSERT_TRUE(WIFEXITED(refused));
    EXPECT_EQ(WEXITSTATUS(refused), 2) << file_text(log);
    EXPECT_EQ(file_text(log), "devade-pack: standard output is closed; the archive can't be written there\n");
    EXPECT_EQ(names_in(tmp), std::vector<std::string>{});

    // To a file it goes on as usual, whatever the descriptors.
    const int status = wait_for(spawn_pack({"-q", "-o", "setup", "src"}, dir_, AS_PREPARED, closed_stdout));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << file_text(log);
    const RunResult tested = run_setup(dir_ + "/setup", {"-t"}, dir_);
    EXPECT_EQ(tested.exit_code, 0) << tested.out;
}

// --- The command line -------------------------------------------------------

TEST_F(Pack, CommandLineErrorsAndTheirExitCodes) {
    put_file(src_ + "/A.TXT", "a\n");
    fs::create_symlink("src/A.TXT", dir_ + "/link");
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    } cases[] = {
        {{}, 2, "no output file given"},
        {{"-o", "setup"}, 2, "no files or directories to pack"},
        {{"--bogus", "-o", "setup", "src"}, 2, "unknown option '--bogus'"},
        {{"--force", "-xf", "-o", "setup", "src"}, 2, "unknown option '-x'"},
        {{"--pass", "-o", "setup", "src"}, 2, "ambiguous option '--pass' (--password --password-file)"},
        {{"src", "-o"}, 2, "option '-o' needs a value"},
        {{"--level=10", "-o", "setup", "src"}, 2, "--level takes a number from 0 to 9"},
        {{"--format=zip", "-o", "setup", "src"}, 2, "--format takes sfx, mz or bare"},
        {{"-p", "--password-file=pw", "-o", "setup", "src"}, 2, "exclude each other"},
        {{"-c", "-", "--password-file=-", "-o", "setup", "src"}, 2, "both come from standard input"},
        {{"--format=bare", "--stub=x", "-o", "setup", "src"}, 2, "--stub is only used"},
        {{"-o", "setup", "missing"}, 1, "can't pack missing: No such file or directory"},
        {{"--stub", "nostub", "-o", "setup", "src"}, 1, "can't use the stub nostub"},
        {{"--stub", "src/A.TXT", "-o", "setup", "src"}, 1, "is not an ELF executable"},
        {{"--stub", "/bin/true", "-o", "setup", "src"}, 1, "is not the DEVADE extraction module"},
        {{"--password-file=pw", "-o", "setup", "src"}, 1, "can't open the password file pw"},
        {{"-o", "src", "src"}, 1, "it is a directory"},
        {{"-f", "-o", "link", "src"}, 1, "can't write link: it exists and is not a regular file"},
        {{"src", "-o", "setup", "--exclude"}, 2, "option '--exclude' needs a value"},
        {{"-T0", "-o", "setup", "src"}, 2, "--threads takes a number from 1 to 1024, not '0'"},
        {{"--threads=many", "-o", "setup", "src"}, 2, "--threads takes a number from 1 to 1024, not 'many'"},
        {{"-T", "2000", "-o", "setup", "src"}, 2, "--threads takes a number from 1 to 1024, not '2000'"},
        {{"--ignore-failed-read=yes", "-o", "setup", "src"}, 2, "option '--ignore-failed-read' takes no value"},
        {{"--force=yes", "-o", "setup", "src"}, 2, "option '--force' takes no value"},
        {{"--no-verify=yes", "-o", "setup", "src"}, 2, "option '--no-verify' takes no value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult r = pack(c.args, dir_);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err.rfind("devade-pack: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Try 'devade-pack --help'") != std::string::npos, c.exit_code == 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir_ + "/setup"));
    }
    EXPECT_TRUE(fs::is_symlink(dir_ + "/link"));

    const RunResult help = pack({"--help"}, dir_);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: devade-pack [OPTION]... -o OUTPUT FILE|DIRECTORY...\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("process list"), std::string::npos);
    const RunResult version = pack({"--version"}, dir_);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("devade-pack ", 0), 0u) << version.out;
}

TEST_F(Pack, AMissingModuleIsNamedAndPlainFormatsNeedNone) {
    put_file(src_ + "/A.TXT", "a\n");
    // The packer alone, without the module beside it.
    const std::string lonely = make_dir("bin") + "/devade-pack";
    fs::copy_file(DEVADE_PACK_BINARY, lonely);
    fs::permissions(lonely, fs::perms::owner_all);
    RunSpec spec;
    spec.program = lonely;
    spec.cwd = dir_;
    spec.args = {"-o", "setup", "src"};
    const RunResult r = test_support::run(spec);
    if (r.exit_code == 0) GTEST_SKIP() << "an installed module was found: " << r.err;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("can't find the module devade to put in front of the archive (looked for " +
                         fs::canonical(dir_).string() + "/bin/devade"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("give it with --stub PATH"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ + "/setup"));

    spec.args = {"--format=mz", "-o", "SETUP.EXE", "src"};
    EXPECT_EQ(test_support::run(spec).exit_code, 0);
}

TEST_F(Pack, AStubThatIsASelfExtractorAlreadyIsRefused) {
    put_file(src_ + "/A.TXT", "a\n");
    ASSERT_EQ(pack({"-o", "first", "src"}, dir_).exit_code, 0);
    const RunResult r = pack({"--stub", "first", "-o", "second", "src"}, dir_);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("bytes behind its image"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ + "/second"));
}

TEST_F(Pack, AnExistingOutputIsReplacedOnlyWithForce) {
    put_file(src_ + "/A.TXT", "a\n");
    put_file(dir_ + "/setup", "old");
    const RunResult refused = pack({"-o", "setup", "src"}, dir_);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("setup exists; use --force to replace it"), std::string::npos) << refused.err;
    EXPECT_EQ(file_text(dir_ + "/setup"), "old");

    const RunResult forced = pack({"--force", "-o", "setup", "src"}, dir_);
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(run_setup(dir_ + "/setup", {"-t"}, dir_).exit_code, 0);

    // An output inside the tree being packed is not packed into itself.
    ASSERT_EQ(pack({"-o", "src/setup", "src"}, dir_).exit_code, 0);
    const RunResult inside = pack({"-f", "-o", "src/setup", "src"}, dir_);
    ASSERT_EQ(inside.exit_code, 0) << inside.err;
    EXPECT_NE(inside.err.find("warning: skipping src/setup: it is the output file"), std::string::npos)
        << inside.err;
    const RunResult listed = run_setup(dir_ + "/src/setup", {"-l"}, dir_);
    EXPECT_EQ(listed.out.find("setup   "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("     1 files"), std::string::npos) << listed.out;
}

TEST_F(Pack, SummaryCountsFilesDirectoriesAndBytes) {
    put_file(src_ + "/docs/RANDOM.BIN", noise(1000));
    const RunResult r = pack({"-0", "-o", "setup", "src"}, dir_);
    EXPECT_EQ(test_support::without_stub_warnings(r.err), "setup: 1 file, 1 directory, 1000 bytes in, 1000 bytes out, ratio 1.000\n");
    EXPECT_EQ(test_support::without_stub_warnings(pack({"-q", "-f", "-o", "setup", "src"}, dir_).err), "");
}

// --- No output left behind --------------------------------------------------

TEST_F(Pack, AFailedWriteLeavesNoFileBehind) {
    put_file(src_ + "/RANDOM.BIN", noise(300000));
    const std::string log = dir_ + "/log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string out = make_dir("out");
    // A file size limit far below the output's size: a write fails midway.
    const pid_t pid = spawn_pack({"-0", "-o", out + "/setup", src_}, dir_, fd, [] {
        struct rlimit limit = {100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ::close(fd);
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(file_text(log).find("can't write " + out + "/setup: File too large"), std::string::npos)
        << file_text(log);
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
}

#ifdef DEVADE_PACK_FAULTY_BINARY
TEST_F(Pack, TheReadBackCheckFailsADamagedWriteAndLeavesNothing) {
    // The test build's packer flips a bit of the byte DEVADE_PACK_FAULT_AT
    // names as it writes it: in compressed data, in stored data, in the main
    // header.
    put_file(src_ + "/PROSE.TXT", prose(300000));
    struct Case {
        const char* level;
        const char* at;
        const char* says;
    };
    for (const Case& c : {Case{"-6", "1000", "PROSE.TXT: its data "},
                          Case{"-0", "1000", "PROSE.TXT: its stored bytes don't match the header's CRC-32"},
                          Case{"-6", "20", "a header can't be read"}}) {
        SCOPED_TRACE(std::string(c.level) + " at " + c.at);
        const std::string out = make_dir(std::string("out") + c.level + c.at);
        const std::string log = out + ".log";
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string at = c.at;
        const pid_t pid = spawn_pack({c.level, "--format=bare", "-o", out + "/a.zuk", src_}, dir_, fd,
                                     [at] { ::setenv("DEVADE_PACK_FAULT_AT", at.c_str(), 1); },
                                     DEVADE_PACK_FAULTY_BINARY);
        ::close(fd);
        const int status = wait_for(pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(file_text(log).find(std::string("devade-pack: the archive read back is not what was written: ") +
                                      c.says),
                  std::string::npos)
            << file_text(log);
        EXPECT_EQ(names_in(out), std::vector<std::string>{});
    }
    // Without the check the same damage goes out unnoticed.
    const std::string out = make_dir("unchecked");
    const int status = wait_for(spawn_pack({"--no-verify", "--format=bare", "-o", out + "/a.zuk", src_}, dir_,
                                           DEV_NULL, [] { ::setenv("DEVADE_PACK_FAULT_AT", "1000", 1); },
                                           DEVADE_PACK_FAULTY_BINARY));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(names_in(out), std::vector<std::string>{"a.zuk"});

    // Several entries, checked side by side: the damaged one is named.
    for (const char* name : {"B.TXT", "C.TXT", "D.TXT"}) put_file(src_ + "/" + name, prose(50000));
    const std::string whole = make_dir("whole");
    ASSERT_EQ(wait_for(spawn_pack({"-0", "-T4", "--format=bare", "-o", whole + "/a.zuk", src_}, dir_, DEV_NULL)), 0);
    // 100 bytes before the end marker and the envelope: inside the last entry's data.
    const std::string last =
        std::to_string(file_text(whole + "/a.zuk").size() - zuk::format::ENVELOPE_DIGEST_ONLY_SIZE - 100);
    const std::string many = make_dir("many");
    const std::string log = many + ".log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int damaged = wait_for(spawn_pack({"-0", "-T4", "--format=bare", "-o", many + "/a.zuk", src_}, dir_, fd,
                                            [last] { ::setenv("DEVADE_PACK_FAULT_AT", last.c_str(), 1); },
                                            DEVADE_PACK_FAULTY_BINARY));
    ::close(fd);
    ASSERT_TRUE(WIFEXITED(damaged));
    EXPECT_EQ(WEXITSTATUS(damaged), 1);
    EXPECT_NE(file_text(log).find("written: PROSE.TXT: its stored bytes"), std::string::npos) << file_text(log);
    EXPECT_EQ(names_in(many), std::vector<std::string>{});
}
#endif

#ifdef DEVADE_PACK_FAULTY_BINARY
TEST_F(Pack, TheReadBackCheckFindsDamageInAnySegmentOfAnEntry) {
    // Ten segments, each read back and decoded on its own as soon as it is
    // written, on one thread or beside the compression of the next ones;
    // with a password each is ungarbled from its own position.
    put_file(src_ + "/BIG.TXT", prose(2500000));
    put_file(dir_ + "/pw", "pass word\n");
    struct Case {
        const char* threads;
        bool password;
        const char* where;
    };
    for (const Case& c : {Case{"-T1", false, "middle"}, Case{"-T4", false, "middle"}, Case{"-T4", true, "middle"},
                          Case{"-T4", false, "last"}, Case{"-T4", true, "last"}, Case{"-T4", false, "first"}}) {
        SCOPED_TRACE(std::string(c.threads) + (c.password ? " with a password, " : ", ") + c.where);
        std::vector<std::string> args = {c.threads, "--format=bare", "-o", "a.zuk", src_};
        if (c.password) args.push_back("--password-file=" + dir_ + "/pw");
        const std::string whole = make_dir(std::string("whole") + c.threads + c.where + (c.password ? "g" : ""));
        ASSERT_EQ(wait_for(spawn_pack(args, whole, DEV_NULL)), 0);
        const std::size_t size = file_text(whole + "/a.zuk").size();
        // Byte 1000 lies in the first segment's data (behind headers of a
        // few hundred bytes); the last byte stands before the 4-byte end
        // marker and the security envelope behind it.
        const std::string where = c.where;
        const std::size_t last = size - zuk::format::ENVELOPE_DIGEST_ONLY_SIZE - 5;
        const std::size_t at = where == "first" ? 1000 : where == "last" ? last : size / 2;
        const std::string damaged = make_dir(std::string("damaged") + c.threads + c.where + (c.password ? "g" : ""));
        const std::string log = damaged + ".log";
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string fault = std::to_string(at);
        const int status = wait_for(spawn_pack(args, damaged, fd,
                                               [fault] { ::setenv("DEVADE_PACK_FAULT_AT", fault.c_str(), 1); },
                                               DEVADE_PACK_FAULTY_BINARY));
        ::close(fd);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(file_text(log).find("devade-pack: the archive read back is not what was written: BIG.TXT: its data "),
                  std::string::npos)
            << file_text(log);
        EXPECT_EQ(names_in(damaged), std::vector<std::string>{});
    }
}
#endif

TEST_F(Pack, ASignalLeavesNoFileBehind) {
    // Enough work that the temporary file stands for a while.
    put_file(src_ + "/BIG.TXT", letters(16 << 20));
    const std::string out = make_dir("out");
    const pid_t pid = spawn_pack({"-9", "-o", out + "/setup", src_}, dir_, DEV_NULL);
    bool seen = false;
    for (int tries = 0; tries < 100000 && !seen; ++tries) {
        for (const std::string& name : names_in(out)) seen = seen || name.rfind(".setup.", 0) == 0;
        if (!seen) ::usleep(1000);
    }
    ::kill(pid, SIGTERM);
    const int status = wait_for(pid);
    ASSERT_TRUE(seen) << "the temporary output never appeared";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
}

// --- The terminal -----------------------------------------------------------

// Reads from the pty's master until `marker` has come (or the child is gone).
std::string read_until(int master, const std::string& marker, std::string& seen) {
    char buffer[4096];
    while (seen.find(marker) == std::string::npos) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}

TEST_F(Pack, PasswordFromTheTerminalIsNotEchoedAndProgressIsShownThere) {
    put_file(src_ + "/BIG.TXT", prose(2 << 20));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave_name = ::ptsname(master);
    const pid_t pid = spawn_pack({"-p", "-o", "setup", "src"}, dir_, AS_PREPARED, [&] {
        // A session of its own, with the pty as controlling terminal and as
        // all three standard streams.
        ::setsid();
        const int slave = ::open(slave_name.c_str(), O_RDWR);
        ::ioctl(slave, TIOCSCTTY, 0);
        for (int target = 0; target < 3; ++target) ::dup2(slave, target);
        ::close(master);
    });
    std::string seen;
    read_until(master, "Password: ", seen);
    ASSERT_EQ(::write(master, "pty pass\n", 9), 9);
    read_until(master, "again: ", seen);
    ASSERT_EQ(::write(master, "pty pass\n", 9), 9);
    read_until(master, "ratio", seen);
    read_until(master, "\n", seen);
    const int status = wait_for(pid);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
    EXPECT_EQ(seen.find("pty pass"), std::string::npos) << seen;
    EXPECT_NE(seen.find("1/1 BIG.TXT"), std::string::npos) << seen;
    // Bytes done of the total, the rate and the time left.
    EXPECT_NE(seen.find(" of 2.0 MiB, "), std::string::npos) << seen;
    EXPECT_NE(seen.find("/s, "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" left, 1/1 "), std::string::npos) << seen;

    const RunResult tested = run_setup(dir_ + "/setup", {"-t", "-gpty pass"}, dir_);
    EXPECT_EQ(tested.exit_code, 0) << tested.out;
    EXPECT_NE(tested.out.find("OK"), std::string::npos) << tested.out;
}

TEST_F(Pack, WithoutATerminalThePasswordIsNotAskedFor) {
    put_file(src_ + "/A.TXT", "a\n");
    const std::string log = dir_ + "/log";
    const int fd = ::open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawn_pack({"-p", "-o", "setup", "src"}, dir_, fd, [] { ::setsid(); });
    ::close(fd);
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(file_text(log).find("no terminal to ask for the password on; use --password-file FILE"),
              std::string::npos)
        << file_text(log);
    EXPECT_FALSE(fs::exists(dir_ + "/setup"));
}

}  // namespace

#endif  // DEVADE_PACK_BINARY
