// Extraction's path helpers and the file services under it: host paths, time
// stamps, attributes, directory creation, output files and the display
// program start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/header.h"
#include "commands/extraction.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/place.h"
#include "platform/process.h"
#include "state/options.h"
#include "state/run_state.h"
#include "tests/support/output_text.h"
#include "tests/support/run_process.h"

namespace {

using test_support::read_text;
using test_support::write_text;

// Runs a test inside a fresh directory, which is removed afterwards.
class InTempDir : public testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::make_temp_dir("extraction");
        ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        Options = OptionsRecord{};
        Options.password = "";
        Options.target_dir = "";
        banner_shown = 1;
    }
    void TearDown() override {
        ASSERT_EQ(chdir(saved_), 0);
        if (!HasFailure()) test_support::remove_tree(dir_);
    }
    std::string dir_;
    char saved_[4096];
};

bool is_directory(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

std::string captured_output(void (*action)()) {
    testing::internal::CaptureStdout();
    action();
    con_flush();
    return testing::internal::GetCapturedStdout();
}

// --- Path helpers -----------------------------------------------------------

TEST(SkipPathPrefix, PassesDriveDotsAndOneRootSeparator) {
    struct {
        const char* path;
        unsigned expected;
    } cases[] = {
        {"", 0},          {"FILE.TXT", 0},       {"A\\B", 0},      {"C:", 2},
        {"C:X", 2},       {"C:\\X", 3},          {".\\X", 2},      {"..\\X", 3},
        {"\\X", 1},       {"C:.\\X", 4},         {"C:..\\\\X", 6}, {"\\\\X", 1},
        {"..X", 0},       {".X", 0},             {"...\\X", 0},    {"x:\\", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(skip_path_prefix(c.path), c.expected) << c.path;
}

TEST(NextSeparator, FindsBackslashesAndTheEndOfADirectory) {
    struct {
        const char* path;
        unsigned position;
        unsigned file_type;
        int expected;
    } cases[] = {
        {"A\\B\\C", 0, 0, 1},  {"A\\B\\C", 1, 0, 1}, {"A\\B\\C", 2, 0, 3},
        {"A\\B\\C", 4, 0, -1}, {"A\\B\\C", 4, 3, 5}, {"A\\B\\C", 5, 3, -1},
        {"A\\B\\C", 9, 3, -1}, {"", 0, 3, -1},       {"A/B", 0, 0, -1},  // "/" is no separator here
        {"ABC", 0, 1, -1},     {"ABC", 0, 3, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_separator(c.path, c.position, c.file_type), c.expected)
            << c.path << " at " << c.position << " type " << c.file_type;
    }
}

TEST(HostPath, TurnsBackslashesAndDrivesIntoHostPaths) {
    struct {
        const char* dos;
        const char* host;
    } cases[] = {
        {"FILE.TXT", "FILE.TXT"},  {"A\\B\\C.TXT", "A/B/C.TXT"}, {"A/B", "A/B"},
        {"C:", "."},               {"C:X.TXT", "./X.TXT"},       {"C:\\OUT\\X", "./OUT/X"},
        {"\\ROOT", "/ROOT"},       {"", ""},                     {"out\\", "out/"},
    };
    for (const auto& c : cases) {
        char host[64];
        ASSERT_TRUE(host_path(c.dos, host, sizeof host)) << c.dos;
        EXPECT_STREQ(host, c.host) << c.dos;
    }
    char small[4];
    EXPECT_FALSE(host_path("ABCD", small, sizeof small));
    EXPECT_TRUE(host_path("ABC", small, sizeof small));
    EXPECT_FALSE(host_path("C:AB", small, sizeof small));  // "./AB" needs 5
}

// --- Stamps and attributes ---------------------------------------------------

std::uint32_t dos_stamp(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s / 2);
}

using FileServices = InTempDir;

TEST_F(FileServices, StampIsLocalTimeAndReadBackAsSet) {
    write_text("F.TXT", "x");
    std::uint32_t stamps[] = {dos_stamp(1980, 1, 1, 0, 0, 0), dos_stamp(1995, 7, 14, 13, 45, 58),
                              dos_stamp(2024, 2, 29, 23, 59, 58), dos_stamp(2107, 12, 31, 23, 59, 58)};
    for (std::uint32_t stamp : stamps) {
        ASSERT_EQ(set_file_stamp("F.TXT", stamp), 0);
        EXPECT_EQ(get_file_stamp("F.TXT"), stamp) << std::hex << stamp;
    }
    // The stored fields are local time.
    ASSERT_EQ(set_file_stamp("F.TXT", dos_stamp(2001, 3, 4, 5, 6, 8)), 0);
    struct stat st {};
    ASSERT_EQ(stat("F.TXT", &st), 0);
    struct tm tm {};
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 2001);
    EXPECT_EQ(tm.tm_mon + 1, 3);
    EXPECT_EQ(tm.tm_mday, 4);
    EXPECT_EQ(tm.tm_hour, 5);
    EXPECT_EQ(tm.tm_min, 6);
    EXPECT_EQ(tm.tm_sec, 8);
    EXPECT_EQ(st.st_atime, st.st_mtime);
}

TEST_F(FileServices, StampsOutsideTheDosRangeAreHeldAtItsEnds) {
    write_text("OLD", "x");
    struct timespec times[2] = {{86400 * 365, 0}, {86400 * 365, 0}};  // 1971
    ASSERT_EQ(utimensat(AT_FDCWD, "OLD", times, 0), 0);
    EXPECT_EQ(get_file_stamp("OLD"), dos_stamp(1980, 1, 1, 0, 0, 0));
}

TEST_F(FileServices, DirectoriesAndLinksHaveNoStampOfTheirOwn) {
    ASSERT_EQ(mkdir("D", 0777), 0);
    write_text("TARGET", "x");
    ASSERT_EQ(symlink("TARGET", "LINK"), 0);
    EXPECT_EQ(get_file_stamp("D"), 0u);
    EXPECT_EQ(get_file_stamp("LINK"), 0u);
    EXPECT_EQ(get_file_stamp("MISSING"), 0u);
    EXPECT_EQ(set_file_stamp("D", dos_stamp(1999, 1, 1, 0, 0, 0)), -1);
    // Setting a stamp through a link does not touch the link's target.
    struct stat before {};
    ASSERT_EQ(stat("TARGET", &before), 0);
    EXPECT_EQ(set_file_stamp("LINK", dos_stamp(1990, 1, 1, 0, 0, 0)), -1);
    struct stat after {};
    ASSERT_EQ(stat("TARGET", &after), 0);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
}

TEST_F(FileServices, ReadOnlyRemovesWritePermissionFromFilesOnly) {
    write_text("RO", "x");
    write_text("RW", "x");
    ASSERT_EQ(mkdir("D", 0755), 0);
    write_text("TARGET", "x");
    ASSERT_EQ(chmod("TARGET", 0644), 0);
    ASSERT_EQ(symlink("TARGET", "LINK"), 0);
    ASSERT_EQ(chmod("RO", 0644), 0);
    ASSERT_EQ(chmod("RW", 0644), 0);
    set_file_attributes("RO", ATTR_READ_ONLY | ATTR_ARCHIVE);
    set_file_attributes("RW", ATTR_ARCHIVE | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY);
    set_file_attributes("D", ATTR_READ_ONLY | ATTR_DIRECTORY);
    set_file_attributes("LINK", ATTR_READ_ONLY);
    EXPECT_EQ(mode_of("RO") & 07777, 0444u);
    EXPECT_EQ(mode_of("RW") & 07777, 0644u);
    // Files are still made in a read-only directory, as on DOS.
    EXPECT_EQ(mode_of("D") & 07777, 0755u);
    EXPECT_EQ(mode_of("TARGET") & 07777, 0644u);
}

TEST_F(FileServices, ExistenceCountsLinksAndLinksToDirectoriesAreDirectoriesOnlyInTheStart) {
    ASSERT_EQ(mkdir("D", 0777), 0);
    write_text("F", "x");
    ASSERT_EQ(symlink("D", "LINK_TO_DIR"), 0);
    ASSERT_EQ(symlink("F", "LINK_TO_FILE"), 0);
    ASSERT_EQ(symlink("NOWHERE", "DANGLING"), 0);
    unsigned attributes = 0;
    ASSERT_TRUE(find_first("D", 0, &attributes));
    EXPECT_EQ(attributes & ATTR_DIRECTORY, ATTR_DIRECTORY);
    ASSERT_TRUE(find_first("F", 0, &attributes));
    EXPECT_EQ(attributes & ATTR_DIRECTORY, 0u);
    // A link to a directory is one where the user named it as the target
    // ("LINK_TO_DIR\\" is the start), and in the way like a file below it.
    ASSERT_TRUE(find_first("LINK_TO_DIR", 12, &attributes));
    EXPECT_EQ(attributes & ATTR_DIRECTORY, ATTR_DIRECTORY);
    ASSERT_TRUE(find_first("LINK_TO_DIR", 0, &attributes));
    EXPECT_EQ(attributes & ATTR_DIRECTORY, 0u);
    ASSERT_TRUE(find_first("LINK_TO_FILE", 13, &attributes));
    EXPECT_EQ(attributes & ATTR_DIRECTORY, 0u);
    ASSERT_TRUE(find_first("DANGLING", 9, &attributes));
    EXPECT_EQ(attributes & ATTR_DIRECTORY, 0u);
    EXPECT_FALSE(find_first("MISSING", 0, &attributes));
    // Below the start nothing is reached through a link.
    write_text("D/IN", "x");
    EXPECT_TRUE(find_first("LINK_TO_DIR\\IN", 12, &attributes));
    EXPECT_FALSE(find_first("LINK_TO_DIR\\IN", 0, &attributes));
    EXPECT_EQ(file_exists("D"), 1);
    EXPECT_EQ(file_exists("F"), 1);
    EXPECT_EQ(file_exists("DANGLING"), 1);
    EXPECT_EQ(file_exists("MISSING"), 0);
    EXPECT_EQ(file_exists("C:F"), 1);  // a drive is the current directory
}

TEST_F(FileServices, LinksOnTheWayAreFoundOnlyBelowTheGivenPrefix) {
    ASSERT_EQ(mkdir("REAL", 0777), 0);
    ASSERT_EQ(mkdir("REAL/SUB", 0777), 0);
    ASSERT_EQ(symlink("REAL", "LINK"), 0);
    EXPECT_FALSE(passes_through_link("REAL\\SUB\\F", 0));
    EXPECT_TRUE(passes_through_link("LINK\\SUB\\F", 0));
    EXPECT_TRUE(passes_through_link("REAL\\..\\LINK\\F", 0));
    EXPECT_TRUE(passes_through_link("LINK/F", 0));
    // The target directory given by the user may be a link.
    EXPECT_FALSE(passes_through_link("LINK\\SUB\\F", 5));
    // The last component is not on the way.
    EXPECT_FALSE(passes_through_link("LINK", 0));
}

// --- Output files ------------------------------------------------------------

using OutputFiles = InTempDir;

TEST_F(OutputFiles, TextModeWritesLineFeedsAsLineEnds) {
    OutputFile* f = open_output("T.TXT", OutputMode::text);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(output_write(f, "a\nb", 3), 3u);
    EXPECT_TRUE(output_put_char(f, '\n'));
    EXPECT_TRUE(output_put_char(f, '\r'));
    EXPECT_TRUE(output_put_char(f, 0xE9));
    EXPECT_TRUE(close_output(f));
    EXPECT_EQ(read_text("T.TXT"), "a\r\nb\r\n\r\xE9");

    f = open_output("B.BIN", OutputMode::binary);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(output_write(f, "a\nb\r\n", 5), 5u);
    EXPECT_TRUE(output_put_char(f, '\n'));
    EXPECT_TRUE(close_output(f));
    EXPECT_EQ(read_text("B.BIN"), "a\nb\r\n\n");
}

TEST_F(OutputFiles, LargeWritesArriveWholeAndInOrder) {
    std::string data;
    for (int i = 0; i < 300000; ++i) data += static_cast<char>('A' + (i * 7) % 26);
    OutputFile* f = open_output("BIG.BIN", OutputMode::binary);
    ASSERT_NE(f, nullptr);
    // Blocks of odd sizes across the buffer's edges.
    std::size_t at = 0;
    for (std::size_t step : {1u, 26624u, 40000u, 5u, 100000u}) {
        EXPECT_EQ(output_write(f, data.data() + at, step), step);
        at += step;
    }
    EXPECT_EQ(output_write(f, data.data() + at, data.size() - at), data.size() - at);
    EXPECT_TRUE(close_output(f));
    EXPECT_EQ(read_text("BIG.BIN"), data);
}

TEST_F(OutputFiles, TextBlocksTurnEveryLineFeedIntoALineEndAcrossTheBufferEdge) {
    // Runs of every length up to a line feed, blocks that end on one, and a
    // line end that falls on the buffer's edge (32768 bytes).
    std::string data, expected;
    for (int i = 0; data.size() < 100000; ++i) {
        const std::string run(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26));
        data += run + "\n";
        expected += run + "\r\n";
    }
    const std::string edge = std::string(32767, 'e') + "\nz";
    for (const std::string* text : {static_cast<const std::string*>(&data), &edge}) {
        OutputFile* f = open_output("T.TXT", OutputMode::text);
        ASSERT_NE(f, nullptr);
        for (std::size_t at = 0, step = 1; at < text->size(); at += step, step = step * 3 + 1)
            EXPECT_EQ(output_write(f, text->data() + at, std::min(step, text->size() - at)),
                      std::min(step, text->size() - at));
        EXPECT_TRUE(close_output(f));
        EXPECT_EQ(read_text("T.TXT"), text == &data ? expected : std::string(32767, 'e') + "\r\nz");
    }
}

TEST_F(OutputFiles, ANameTakenWhileTheFileIsWrittenIsReplacedAndNothingElseStays) {
    // The name is free when the file is opened; a file, then a directory,
    // takes it before the file is finished.  The file replaces the one and
    // can't take the place of the other; neither leaves a hidden file.
    OutputFile* f = open_output("F", OutputMode::binary);
    ASSERT_NE(f, nullptr);
    output_write(f, "new", 3);
    write_text("F", "came meanwhile");
    EXPECT_TRUE(close_output(f));
    EXPECT_EQ(read_text("F"), "new");
    f = open_output("D", OutputMode::binary);
    ASSERT_NE(f, nullptr);
    output_write(f, "new", 3);
    ASSERT_EQ(mkdir("D", 0777), 0);
    EXPECT_FALSE(close_output(f));
    EXPECT_TRUE(is_directory("D"));
    // Not finished: nothing is left of it.
    f = open_output("G", OutputMode::binary);
    ASSERT_NE(f, nullptr);
    output_write(f, "partial", 7);
    discard_output(f);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"D", "F"}));
}

TEST_F(OutputFiles, AnExistingFileIsReplacedNotWrittenThrough) {
    // A link at the name: the link goes, its target stays as it was.
    write_text("OUTSIDE", "keep");
    ASSERT_EQ(symlink("OUTSIDE", "F1"), 0);
    OutputFile* f = open_output("F1", OutputMode::binary);
    ASSERT_NE(f, nullptr);
    output_write(f, "new", 3);
    EXPECT_TRUE(close_output(f));
    EXPECT_EQ(read_text("OUTSIDE"), "keep");
    EXPECT_TRUE(S_ISREG(mode_of("F1")));
    EXPECT_EQ(read_text("F1"), "new");

    // A hard link: the other name keeps the old contents.
    write_text("F2", "old contents");
    ASSERT_EQ(link("F2", "OTHER_NAME"), 0);
    f = open_output("F2", OutputMode::binary);
    ASSERT_NE(f, nullptr);
    output_write(f, "new", 3);
    EXPECT_TRUE(close_output(f));
    EXPECT_EQ(read_text("OTHER_NAME"), "old contents");
    EXPECT_EQ(read_text("F2"), "new");
}

TEST_F(OutputFiles, ReadOnlyFilesAndDirectoriesCannotBeOpened) {
    write_text("RO", "keep");
    ASSERT_EQ(chmod("RO", 0444), 0);
    ASSERT_EQ(mkdir("D", 0777), 0);
    EXPECT_EQ(open_output("RO", OutputMode::binary), nullptr);
    EXPECT_EQ(read_text("RO"), "keep");
    EXPECT_EQ(open_output("D", OutputMode::binary), nullptr);
    EXPECT_TRUE(is_directory("D"));
    EXPECT_EQ(open_output("MISSING\\F", OutputMode::binary), nullptr);
    EXPECT_EQ(open_output("", OutputMode::binary), nullptr);
}

// --- Directory creation -------------------------------------------------------

using MakeDirectories = InTempDir;

TEST_F(MakeDirectories, MakesEveryMissingLevelOutermostFirst) {
    Options.make_dirs = 1;
    std::string out = captured_output([] { make_directories("A\\B\\C\\F.TXT", 0); });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(is_directory("A/B/C"));
    EXPECT_FALSE(is_directory("A/B/C/F.TXT"));
    // A directory entry makes its last component too.
    out = captured_output([] { make_directories("A\\B\\D", 3); });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(is_directory("A/B/D"));
    // A leading drive, "..\\" or root are not made.
    out = captured_output([] { make_directories("C:E\\F.TXT", 0); });
    EXPECT_TRUE(is_directory("E"));
}

TEST_F(MakeDirectories, AFileInTheWayStopsWithTheWholePath) {
    Options.assume_yes = 1;
    write_text("A", "x");
    std::string out = captured_output([] { make_directories("A\\B\\F.TXT", 0); });
    EXPECT_EQ(out, "Can't make directory A\\B\\F.TXT\n");
    ASSERT_EQ(symlink("NOWHERE", "L"), 0);
    out = captured_output([] { make_directories("L\\B\\F.TXT", 0); });
    EXPECT_EQ(out, "Can't make directory L\\B\\F.TXT\n");
    EXPECT_FALSE(is_directory("NOWHERE"));
}

TEST_F(MakeDirectories, AFailedCreationNamesThePrefix) {
    Options.make_dirs = 1;
    // A component longer than any host name can be: no user may make it.
    static std::string path;
    std::string long_component(300, 'N');
    path = "OK\\" + long_component + "\\DEEP\\F.TXT";
    std::string out = captured_output([] { make_directories(path.c_str(), 0); });
    EXPECT_EQ(out, "Can't make directory OK\\" + long_component + "\n");
    EXPECT_TRUE(is_directory("OK"));
}

// --- The display program ---------------------------------------------------------

using RunProgram = InTempDir;

void write_script(const std::string& path, const std::string& body, mode_t mode = 0755) {
    write_text(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

std::string tail_of(const std::string& text) {
    std::string tail;
    tail += static_cast<char>(text.size());
    tail += text;
    tail += '\r';
    return tail;
}

TEST_F(RunProgram, StartsTheProgramInTheCurrentDirectoryWithTheTailSplitAtBlanks) {
    write_script("ZUK$DISP.EXE", "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> calls.log\necho >> calls.log\n");
    std::string tail = tail_of(" ./SETUP.EXE  DIR\\F.TXT\t100 0 42 E");
    run_program("ZUK$DISP.EXE", reinterpret_cast<const unsigned char*>(tail.data()));
    std::string empty = tail_of("");
    run_program("ZUK$DISP.EXE", reinterpret_cast<const unsigned char*>(empty.data()));
    EXPECT_EQ(read_text("calls.log"), "[./SETUP.EXE][DIR\\F.TXT][100][0][42][E]\n\n");
}

TEST_F(RunProgram, FlushesOutputBeforeTheProgramRuns) {
    write_script("ZUK$DISP.EXE", "echo program\n");
    testing::internal::CaptureStdout();
    con_printf("before ");
    std::string tail = tail_of("");
    run_program("ZUK$DISP.EXE", reinterpret_cast<const unsigned char*>(tail.data()));
    con_printf("after\n");
    con_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "before program\nafter\n");
}

TEST_F(RunProgram, MissingOrNotExecutableOrOnlyOnThePathDoesNothing) {
    std::string tail = tail_of(" x");
    run_program("ZUK$DISP.EXE", reinterpret_cast<const unsigned char*>(tail.data()));  // missing

    write_script("ZUK$DISP.EXE", "echo ran > ran.log\n", 0644);
    run_program("ZUK$DISP.EXE", reinterpret_cast<const unsigned char*>(tail.data()));
    EXPECT_FALSE(access("ran.log", F_OK) == 0);

    // A program of that name on the search path is never used.
    ASSERT_EQ(unlink("ZUK$DISP.EXE"), 0);
    ASSERT_EQ(mkdir("bin", 0777), 0);
    write_script("bin/ZUK$DISP.EXE", "echo ran > ran.log\n");
    const char* old_path = getenv("PATH");
    std::string saved = old_path != nullptr ? old_path : "";
    setenv("PATH", (dir_ + "/bin:" + saved).c_str(), 1);
    run_program("ZUK$DISP.EXE", reinterpret_cast<const unsigned char*>(tail.data()));
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(access("ran.log", F_OK) == 0);

    // Nor is a file without the "#!" line handed to a shell.
    write_text("ZUK$DISP.EXE", "echo ran > ran.log\n");
    ASSERT_EQ(chmod("ZUK$DISP.EXE", 0755), 0);
    run_program("ZUK$DISP.EXE", reinterpret_cast<const unsigned char*>(tail.data()));
    EXPECT_FALSE(access("ran.log", F_OK) == 0);
}

TEST_F(RunProgram, TheOutcomeIsIgnored) {
    write_script("ZUK$DISP.EXE", "echo $1 >> calls.log\nkill -9 $$\n");
    std::string tail = tail_of(" one");
    run_program("ZUK$DISP.EXE", reinterpret_cast<const unsigned char*>(tail.data()));
    write_script("ZUK$DISP.EXE", "echo $1 >> calls.log\nexit 3\n");
    tail = tail_of(" two");
    run_program("ZUK$DISP.EXE", reinterpret_cast<const unsigned char*>(tail.data()));
    EXPECT_EQ(read_text("calls.log"), "one\ntwo\n");
}

}  // namespace

// --- Places beneath the start directory ---------------------------------------------

TEST_F(OutputFiles, TheWalkWithoutOpenat2NeverPassesALinkSwappedIn) {
    // The walk that kernels without openat2 get, under the same race as the
    // module meets in the end-to-end test: SUB and a link to OUTSIDE swap
    // places all the time while files are made in SUB.
    walk_without_openat2(true);
    ASSERT_EQ(mkdir("OUT", 0777), 0);
    ASSERT_EQ(mkdir("OUT/SUB", 0777), 0);
    ASSERT_EQ(mkdir("OUTSIDE", 0777), 0);
    ASSERT_EQ(symlink("../OUTSIDE", "OUT/SWAP"), 0);
    pid_t swapper = fork();
    if (swapper == 0) {
        for (;;) renameat2(AT_FDCWD, "OUT/SUB", AT_FDCWD, "OUT/SWAP", RENAME_EXCHANGE);
    }
    // On a loaded machine the swapper may sleep with the link in place for
    // the whole of 3000 tries: go on until a file has been made.
    int made = 0;
    for (int i = 0; i < 3000 || (made == 0 && i < 1000000); ++i) {
        std::string name = "OUT\\SUB\\F" + std::to_string(i);
        OutputFile* f = open_output_beneath(name.c_str(), 4, OutputMode::binary);
        if (f == nullptr) continue;
        output_write(f, "in", 2);
        if (close_output(f)) ++made;
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    EXPECT_GT(made, 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("OUTSIDE"), {}), 0);
    // Links below the start are never passed, the start itself may be one.
    ASSERT_EQ(symlink("OUT", "LINK"), 0);
    OutputFile* f = open_output_beneath("LINK\\X", 5, OutputMode::binary);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(close_output(f));
    EXPECT_EQ(open_output_beneath("LINK\\X", 0, OutputMode::binary), nullptr);
    EXPECT_EQ(open_output_beneath("OUT\\..\\X", 0, OutputMode::binary), nullptr);
    walk_without_openat2(false);
}

TEST_F(OutputFiles, TheDirectoriesOnTheWayServeParentsAndSiblingsAndStayBeneathTheStart) {
    // After A/B/C, entries in A/B/D and A/E are walked from the directories
    // kept on the way.  A/B swapped for a link to outside afterwards: what
    // goes below it still goes to the directory that was found, inside the
    // tree; once forgotten, the walk from the start meets the link.
    for (bool without_openat2 : {false, true}) {
        walk_without_openat2(without_openat2);
        forget_kept_directory();
        std::filesystem::remove_all("A");
        std::filesystem::remove_all("OUTSIDE");
        for (const char* d : {"A/B/C", "A/B/D", "A/E", "OUTSIDE/D"}) ASSERT_TRUE(std::filesystem::create_directories(d));
        auto make = [](const char* path) {
            OutputFile* f = open_output_beneath(path, 0, OutputMode::binary);
            if (f == nullptr) return false;
            output_write(f, "x", 1);
            return close_output(f);
        };
        for (const char* path : {"A\\B\\C\\1", "A\\B\\D\\2", "A\\E\\3", "A\\4", "A\\B\\C\\5"}) EXPECT_TRUE(make(path)) << path;
        for (const char* path : {"A/B/C/1", "A/B/D/2", "A/E/3", "A/4", "A/B/C/5"})
            EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        std::filesystem::rename("A/B", "A/REAL");
        ASSERT_EQ(symlink("../OUTSIDE", "A/B"), 0);
        EXPECT_TRUE(make("A\\B\\D\\6"));
        EXPECT_TRUE(std::filesystem::is_regular_file("A/REAL/D/6"));
        EXPECT_TRUE(std::filesystem::is_empty("OUTSIDE/D"));
        forget_kept_directory();
        EXPECT_FALSE(make("A\\B\\D\\7"));
        EXPECT_TRUE(std::filesystem::is_empty("OUTSIDE/D"));
    }
    walk_without_openat2(false);
    forget_kept_directory();
}

TEST_F(OutputFiles, ThroughARunAKeptDirectoryRemovedIsLetGoWhenACreationFailsInIt) {
    // In a run the kept directories are not looked at again for each entry:
    // one removed meanwhile shows when a file, a link or a directory can't
    // be made in it, and the entry is looked up again from the start.
    for (bool without_openat2 : {false, true}) {
        walk_without_openat2(without_openat2);
        forget_kept_directory();
        std::filesystem::remove_all("A");
        ASSERT_TRUE(std::filesystem::create_directories("A/B/C"));
        hold_lookups_for_run();
        auto entry = [](auto&& step) {
            hold_lookups(true);
            const bool ok = step();
            hold_lookups(false);
            return ok;
        };
        auto make = [&](const char* path) {
            return entry([path] {
                OutputFile* f = open_output_beneath(path, 0, OutputMode::binary);
                if (f == nullptr) return false;
                output_write(f, "x", 1);
                return close_output(f);
            });
        };
        auto renew = [](const char* made) {
            std::filesystem::remove_all("A/B");
            if (made != nullptr) {
                ASSERT_TRUE(std::filesystem::create_directories(made));
            }
        };
        EXPECT_TRUE(make("A\\B\\C\\ONE"));
        renew("A/B/C");
        EXPECT_TRUE(make("A\\B\\C\\TWO"));
        EXPECT_TRUE(std::filesystem::is_regular_file("A/B/C/TWO"));
        // Gone for good, the file can't be made; the directory made again
        // serves the next one.
        renew(nullptr);
        EXPECT_FALSE(make("A\\B\\C\\THREE"));
        renew("A/B/C");
        EXPECT_TRUE(make("A\\B\\C\\FOUR"));
        renew("A/B");
        EXPECT_TRUE(entry([] { return make_directory("A\\B\\C", 0); }));
        EXPECT_TRUE(std::filesystem::is_directory("A/B/C"));
        EXPECT_TRUE(make("A\\B\\C\\FIVE"));
        renew("A/B/C");
        EXPECT_TRUE(entry([] {
            OutputFile* f = open_symlink_beneath("A\\B\\C\\LINK", 0, "FIVE");
            return f != nullptr && close_output(f);
        }));
        EXPECT_TRUE(std::filesystem::is_symlink("A/B/C/LINK"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("A/B/C"), {}), 1);
        forget_kept_directory();
    }
    walk_without_openat2(false);
}

TEST_F(OutputFiles, TheDirectoryFoundLastServesOnlyWhileItAndItsStartAreTheSame) {
    // Entries one after another in the same deep directory, walked from the
    // directory found last, for both walks; that directory never serves a
    // path below another start, nor once it has been removed.
    for (bool without_openat2 : {false, true}) {
        walk_without_openat2(without_openat2);
        std::filesystem::remove_all("A");
        std::filesystem::remove_all("OTHER");
        ASSERT_TRUE(std::filesystem::create_directories("A/B/C"));
        ASSERT_TRUE(std::filesystem::create_directories("OTHER/A/B/C"));
        auto make = [](const char* path, unsigned start) {
            OutputFile* f = open_output_beneath(path, start, OutputMode::binary);
            if (f == nullptr) return false;
            output_write(f, "x", 1);
            return close_output(f);
        };
        EXPECT_TRUE(make("A\\B\\C\\ONE", 0));
        EXPECT_TRUE(make("A\\B\\C\\TWO", 0));
        EXPECT_FALSE(passes_through_link("A\\B\\C\\TWO", 0));
        // The same path below another start directory.
        ASSERT_EQ(chdir("OTHER"), 0);
        EXPECT_TRUE(make("A\\B\\C\\THREE", 0));
        ASSERT_EQ(chdir(".."), 0);
        EXPECT_TRUE(std::filesystem::exists("OTHER/A/B/C/THREE"));
        EXPECT_FALSE(std::filesystem::exists("A/B/C/THREE"));
        // Found last, then removed and made anew under the same name.
        EXPECT_TRUE(make("A\\B\\C\\FOUR", 0));
        std::filesystem::remove_all("A/B");
        ASSERT_TRUE(std::filesystem::create_directories("A/B/C"));
        EXPECT_TRUE(make("A\\B\\C\\FIVE", 0));
        EXPECT_TRUE(std::filesystem::exists("A/B/C/FIVE"));
        // Swapped for a link to outside the tree after it was found: what
        // follows still goes to the directory found, inside the tree.
        ASSERT_TRUE(std::filesystem::create_directories("OUTSIDE/C"));
        std::filesystem::rename("A/B", "A/REAL");
        ASSERT_EQ(symlink("../OUTSIDE", "A/B"), 0);
        EXPECT_TRUE(make("A\\B\\C\\SIX", 0));
        EXPECT_TRUE(std::filesystem::exists("A/REAL/C/SIX"));
        EXPECT_TRUE(std::filesystem::is_empty("OUTSIDE/C"));
        // Forgotten (at the end of an extraction), the walk from the start
        // meets the link and refuses it.
        forget_kept_directory();
        EXPECT_FALSE(make("A\\B\\C\\SEVEN", 0));
        EXPECT_TRUE(std::filesystem::is_empty("OUTSIDE/C"));
        std::filesystem::remove("A/B");
        std::filesystem::remove_all("OUTSIDE");
        std::filesystem::rename("A/REAL", "A/B");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("A/B/C"), {}), 2);  // FIVE, SIX
    }
    walk_without_openat2(false);
}
