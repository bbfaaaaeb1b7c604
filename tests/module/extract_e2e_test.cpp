// Extraction seen from outside: the module started as a process on archives
// written by our writer, in a fresh directory, with its questions answered
// through standard input.  Each test compares the whole standard output, the
// exit code and what is left on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/output_text.h"
#include "tests/support/fixtures.h"
#include "tests/support/archive_builder.h"

namespace {

using test_support::read_text;
using test_support::pad12;
using test_support::printed;
using test_support::files_line;
using test_support::errors_line;

namespace fs = std::filesystem;
using test_support::RunResult;

zuk::Bytes bytes_of(const std::string& text) { return zuk::Bytes(text.begin(), text.end()); }

zuk::Entry stored_entry(const std::string& name, const std::string& content, std::uint32_t stamp = 0) {
    zuk::Entry e;
    e.header.name = name;
    e.header.timestamp = stamp;
    e.content = bytes_of(content);
    return e;
}

// The lines of one extracted entry with the progress indicator off (-i).
std::string extracted(const std::string& name, long size, const std::string& output = "",
                      bool compressed = false, const std::string& after_announcement = "\n") {
    std::string text = "Extracting ";
    text += output.empty() || output == name ? name : pad12(name) + " to " + output;
    text += after_announcement;
    text += compressed ? "Uncompressing " : "Unstoring     ";
    text += printed("%10ld bytes, ", size) + "OK   \n";
    return text;
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The names directly inside a directory.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

class Extract : public testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir("extract"); }
    void TearDown() override {
        if (!HasFailure()) test_support::remove_tree(dir_);
    }

    void write(const zuk::Archive& archive) {
        sfx_ = test_support::write_mz_sfx(dir_, zuk::archive_bytes(archive));
    }
    void write(const std::vector<zuk::Entry>& entries) {
        zuk::Archive a;
        a.main.name = "SETUP.ZUK";
        a.entries = entries;
        write(a);
    }

    // Runs the module on SETUP.EXE in `cwd` (default: the test's directory).
    RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                  const std::string& cwd = "") {
        return test_support::run_sfx(sfx_, args, cwd.empty() ? dir_ : cwd, input);
    }

    std::string header() const { return test_support::run_header(sfx_, "SETUP.EXE"); }

    // Runs with the program's own path given relative to the test's
    // directory, which keeps the display program's command tail short.
    RunResult run_relative(const std::vector<std::string>& args) {
        test_support::RunSpec spec;
        spec.argv0 = "./SETUP.EXE";
        spec.args = args;
        spec.cwd = dir_;
        return test_support::run(spec);
    }
    std::string relative_header() const { return test_support::run_header("./SETUP.EXE", "SETUP.EXE"); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void make_file(const std::string& name, const std::string& content, std::time_t mtime = 0) {
        std::ofstream(path(name), std::ios::binary) << content;
        if (mtime != 0) {
            struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
        }
    }

    // A display program that logs its arguments, one call a line; `extra`
    // runs after the logging with the same arguments.
    void write_display_program(const std::string& extra = "") {
        std::string script = "#!/bin/sh\necho \"$@\" >> calls.log\n" + extra;
        std::ofstream(path("ZUK$DISP.EXE"), std::ios::binary) << script;
        ASSERT_EQ(chmod(path("ZUK$DISP.EXE").c_str(), 0755), 0);
    }

    std::string dir_;
    std::string sfx_;
};

// --- "Continue extraction? " ------------------------------------------------------

TEST_F(Extract, ContinueExtractionQuestion) {
    struct Case {
        const char* input;
        const char* dialogue;  // what follows the question
        int exit_code;
        bool extracted;
    } cases[] = {
        {"y\n", "", 0, true},
        {"maybe\nYES\n", "Yes, No, or Quit? ", 0, true},
        {"n\n", "", 1, false},
        {"quit\n", "", 1, false},
        // Ended input can give no answer: the run ends instead of asking for ever.
        {"", "\nNo answer: standard input has ended\n", 1, false},
        {"\n", "Yes, No, or Quit? \nNo answer: standard input has ended\n", 1, false},
    };
    write({stored_entry("A.TXT", "hello")});
    for (const Case& c : cases) {
        fs::remove(path("A.TXT"));
        RunResult r = run({"-i"}, c.input);
        std::string expected = header() + "Continue extraction? " + c.dialogue;
        if (c.extracted) expected += extracted("A.TXT", 5) + files_line(1);
        EXPECT_EQ(r.out, expected) << c.input;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.input;
        EXPECT_EQ(fs::exists(path("A.TXT")), c.extracted) << c.input;
    }
}

// --- Whole trees ------------------------------------------------------------------

zuk::Archive tree_archive() {
    zuk::Archive a;
    a.main.name = "SETUP.ZUK";
    zuk::Entry docs;
    docs.header.name = "DOCS";
    docs.header.file_type = 3;
    docs.header.file_mode = 0x10;
    docs.header.timestamp = zuk::dos_timestamp(2001, 6, 7, 8, 9, 10);
    a.entries.push_back(docs);
    zuk::Entry readme = stored_entry("DOCS\\SUB\\README.TXT", "read me", zuk::dos_timestamp(1995, 3, 4, 12, 34, 56));
    readme.header.file_mode = 0x21;  // read-only
    a.entries.push_back(readme);
    zuk::Entry packed;
    packed.header.name = "DOCS\\PACKED.BIN";
    packed.header.method = 1;
    packed.header.timestamp = zuk::dos_timestamp(2020, 2, 29, 23, 59, 58);
    for (int i = 0; i < 100000; ++i) packed.content.push_back(static_cast<std::uint8_t>("ZUK archive "[i % 12]));
    a.entries.push_back(packed);
    return a;
}

TEST_F(Extract, TreeWithDirectoriesStampsAndReadOnlyBit) {
    zuk::Archive a = tree_archive();
    write(a);
    RunResult r = run({"-x", "-y", "-i"});
    EXPECT_EQ(r.out, header() + extracted("DOCS", 0) + extracted("DOCS\\SUB\\README.TXT", 7) +
                         extracted("DOCS\\PACKED.BIN", 100000, "", true) + files_line(3));
    EXPECT_EQ(r.exit_code, 0);

    EXPECT_TRUE(S_ISDIR(stat_of(path("DOCS")).st_mode));
    EXPECT_TRUE(S_ISDIR(stat_of(path("DOCS/SUB")).st_mode));
    EXPECT_EQ(read_text(path("DOCS/SUB/README.TXT")), "read me");
    EXPECT_EQ(zuk::read_file(path("DOCS/PACKED.BIN")), a.entries[2].content);

    struct stat readme = stat_of(path("DOCS/SUB/README.TXT"));
    EXPECT_EQ(readme.st_mode & 0222, 0u);
    EXPECT_EQ(readme.st_mtime, test_support::host_time(1995, 3, 4, 12, 34, 56));
    struct stat packed = stat_of(path("DOCS/PACKED.BIN"));
    EXPECT_NE(packed.st_mode & 0200, 0u);
    EXPECT_EQ(packed.st_mtime, test_support::host_time(2020, 2, 29, 23, 59, 58));
}

TEST_F(Extract, WithoutPathsEveryFileGoesIntoTheTarget) {
    write({stored_entry("DOCS\\SUB\\README.TXT", "read me"), stored_entry("TOP.TXT", "top")});
    RunResult r = run({"-e", "-y", "-i"});
    EXPECT_EQ(r.out, header() + extracted("DOCS\\SUB\\README.TXT", 7, "README.TXT") + extracted("TOP.TXT", 3) +
                         files_line(2));
    EXPECT_EQ(read_text(path("README.TXT")), "read me");
    EXPECT_FALSE(fs::exists(path("DOCS")));
}

TEST_F(Extract, TargetDirectoryKeepsItsCaseAndTakesSlashes) {
    struct Case {
        std::vector<std::string> args;
        const char* output;  // as announced
        const char* host;    // where the file lands
    } cases[] = {
        {{"-y", "-i", "Out/"}, "Out\\D\\A.TXT", "Out/D/A.TXT"},
        {{"-y", "-i", "Out\\"}, "Out\\D\\A.TXT", "Out/D/A.TXT"},
        {{"-y", "-i", "out/sub/"}, "out\\sub\\D\\A.TXT", "out/sub/D/A.TXT"},
        {{"-e", "-y", "-i", "Out/"}, "Out\\A.TXT", "Out/A.TXT"},
    };
    write({stored_entry("D\\A.TXT", "in d")});
    for (const Case& c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.out, header() + extracted("D\\A.TXT", 4, c.output) + files_line(1)) << c.output;
        EXPECT_EQ(read_text(path(c.host)), "in d") << c.output;
        test_support::remove_tree(path("Out"));
        test_support::remove_tree(path("out"));
    }
    EXPECT_FALSE(fs::exists(path("OUT")));
}

// --- The install directory (-b) -----------------------------------------------------

TEST_F(Extract, InstallDirectoryDialogue) {
    struct Case {
        const char* target;  // on the command line, "" for none
        const char* input;
        const char* dialogue;
        const char* output;  // announced output path; nullptr: nothing extracted
        const char* host;
        int exit_code;
    } cases[] = {
        {"", "Inst\n", "\nEnter the install directory: ", "Inst\\A.TXT", "Inst/A.TXT", 0},
        {"", "My/Dir/\n", "\nEnter the install directory: ", "My\\Dir\\A.TXT", "My/Dir/A.TXT", 0},
        // An empty answer is the current directory.
        {"", "\n", "\nEnter the install directory: ", "A.TXT", "A.TXT", 0},
        {"Out/", "y\n", "\nOK to install to directory Out\\ ? ", "Out\\A.TXT", "Out/A.TXT", 0},
        {"Out/", "no\nOther\n", "\nOK to install to directory Out\\ ? \nEnter the install directory: ",
         "Other\\A.TXT", "Other/A.TXT", 0},
        {"Out/", "x\ny\n", "\nOK to install to directory Out\\ ? Yes, No, or Quit? ", "Out\\A.TXT", "Out/A.TXT",
         0},
        {"Out/", "q\n", "\nOK to install to directory Out\\ ? ", nullptr, "Out", 1},
        {"", "", "\nEnter the install directory: \nNo answer: standard input has ended\n", nullptr, "A.TXT", 1},
    };
    write({stored_entry("A.TXT", "hello")});
    for (const Case& c : cases) {
        // -y answers everything else, but not these questions.
        std::vector<std::string> args = {"-b", "-y", "-i"};
        if (c.target[0] != '\0') args.push_back(c.target);
        RunResult r = run(args, c.input);
        std::string expected = header() + c.dialogue;
        if (c.output != nullptr) expected += extracted("A.TXT", 5, c.output) + files_line(1);
        EXPECT_EQ(r.out, expected) << c.input;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.input;
        EXPECT_EQ(fs::exists(path(c.host)), c.output != nullptr) << c.input;
        for (const char* d : {"Inst", "My", "Out", "Other", "A.TXT"}) test_support::remove_tree(path(d));
    }
}

// --- Files that exist already --------------------------------------------------------

TEST_F(Extract, ExistingFileRules) {
    const std::uint32_t entry_stamp = zuk::dos_timestamp(2000, 1, 1, 12, 0, 0);
    const std::time_t entry_time = test_support::host_time(2000, 1, 1, 12, 0, 0);
    enum Existing { missing, older, same, newer };
    const std::string exists = pad12("A.TXT") + " exists, ";
    const std::string not_older = pad12("A.TXT") + " is same or newer, ";
    const std::string missing_text = pad12("A.TXT") + " does not exist, ";
    const std::string skipped = "Skipped A.TXT\n" + files_line(0);
    const std::string done = extracted("A.TXT", 3) + files_line(1);
    struct Case {
        std::vector<std::string> switches;
        Existing existing;
        const char* input;
        std::string output;  // after the header
        const char* left;    // contents afterwards; "" for no file
        int exit_code;
    } cases[] = {
        {{}, older, "y\n", exists + "Overwrite? " + done, "new", 0},
        {{}, older, "n\n", exists + "Overwrite? " + skipped, "old", 0},
        {{}, older, "q\n", exists + "Overwrite? ", "old", 1},
        {{}, older, "", exists + "Overwrite? \nNo answer: standard input has ended\n", "old", 1},
        {{}, same, "y\n", not_older + "Overwrite? " + done, "new", 0},
        {{}, newer, "n\n", not_older + "Overwrite? " + skipped, "old", 0},
        {{"-o"}, newer, "", done, "new", 0},
        {{"-y"}, newer, "", done, "new", 0},
        {{"-m"}, older, "n\n", exists + "Overwrite? " + skipped, "old", 0},
        {{"-n"}, older, "", exists + skipped, "old", 0},
        {{"-n"}, missing, "", done, "new", 0},
        {{"-n", "-o"}, older, "", exists + skipped, "old", 0},
        {{"-u"}, missing, "", done, "new", 0},
        {{"-u"}, older, "y\n", exists + "Overwrite? " + done, "new", 0},
        {{"-u"}, same, "", not_older + skipped, "old", 0},
        {{"-u", "-o"}, older, "", done, "new", 0},
        {{"-u", "-y"}, newer, "", not_older + skipped, "old", 0},
        {{"-u", "-c"}, same, "n\n", not_older + "Overwrite? " + skipped, "old", 0},
        {{"-u", "-c", "-o"}, newer, "", done, "new", 0},
        {{"-f"}, missing, "", missing_text + skipped, "", 0},
        {{"-f"}, older, "y\n", exists + "Overwrite? " + done, "new", 0},
        {{"-f", "-o"}, same, "", not_older + skipped, "old", 0},
        {{"-f", "-o"}, older, "", done, "new", 0},
    };
    write({stored_entry("A.TXT", "new", entry_stamp)});
    for (const Case& c : cases) {
        std::string label = c.input;
        for (const auto& s : c.switches) label += " " + s;
        fs::remove(path("A.TXT"));
        if (c.existing != missing) {
            std::time_t t = entry_time + (c.existing == older ? -3600 : c.existing == newer ? 3600 : 0);
            make_file("A.TXT", "old", t);
        }
        std::vector<std::string> args = {"-w", "-i"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        RunResult r = run(args, c.input);
        EXPECT_EQ(r.out, header() + c.output) << label;
        EXPECT_EQ(r.exit_code, c.exit_code) << label;
        EXPECT_EQ(read_text(path("A.TXT")), c.left) << label;
        if (std::string(c.left) == "new") {
            EXPECT_EQ(stat_of(path("A.TXT")).st_mtime, entry_time) << label;
        }
    }
}

// --- Missing directories ---------------------------------------------------------------

TEST_F(Extract, CreateDirectoryQuestion) {
    const std::string name = "NEW\\SUB\\F.TXT";
    const std::string question = name + ", Create this directory? ";
    struct Case {
        std::vector<std::string> switches;
        const char* input;
        std::string output;
        bool made;
        int exit_code;
    } cases[] = {
        // One question for the two missing levels.
        {{"-w"}, "y\n", question + extracted(name, 1) + files_line(1), true, 0},
        {{"-w"}, "bad\nyes\n", question + "Yes, No, or Quit? " + extracted(name, 1) + files_line(1), true, 0},
        {{"-w"}, "n\n", question + "Can't open " + name + "\nSkipped " + name + "\n" + files_line(0) + errors_line(1),
         false, 1},
        {{"-w"}, "q\n", question, false, 1},
        {{"-w", "-m"}, "", extracted(name, 1) + files_line(1), true, 0},
        {{"-y"}, "", extracted(name, 1) + files_line(1), true, 0},
    };
    write({stored_entry(name, "f")});
    for (const Case& c : cases) {
        std::vector<std::string> args = c.switches;
        args.push_back("-i");
        RunResult r = run(args, c.input);
        EXPECT_EQ(r.out, header() + c.output) << c.input;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.input;
        EXPECT_EQ(read_text(path("NEW/SUB/F.TXT")), c.made ? "f" : "") << c.input;
        if (!c.made) {
            EXPECT_FALSE(fs::exists(path("NEW"))) << c.input;
        }
        test_support::remove_tree(path("NEW"));
    }
}

// --- Names that would leave the target ----------------------------------------------------

TEST_F(Extract, UnsafeNamesAreRefusedAndNothingIsWrittenOutsideTheTarget) {
    // The module runs in work/inner; everything it could reach by climbing
    // or by an absolute name lies in the test's directory, where it can be
    // seen.
    const std::string work = path("work");
    const std::string inner = work + "/inner";
    fs::create_directories(inner);
    std::string absolute = dir_ + "/ABS.TXT";
    std::string absolute_dos = absolute;
    for (char& ch : absolute_dos)
        if (ch == '/') ch = '\\';
    struct Case {
        std::string name;
        std::vector<std::string> switches;
    } cases[] = {
        {"..\\X.TXT", {}},
        {"../X.TXT", {}},
        {"..\\..\\X.TXT", {}},
        {"A\\..\\..\\B.TXT", {}},
        {"A/../../B.TXT", {}},
        {"A\\..", {}},
        {absolute, {}},
        {absolute_dos, {}},
        {"C:X.TXT", {}},
        {"C:\\X.TXT", {}},
        // The file name alone would be harmless, but the stored name is not.
        {"..\\X.TXT", {"-e"}},
        {"A\\..\\..\\B.TXT", {"-e"}},
        // Into a target directory the same holds.
        {"..\\X.TXT", {"T/"}},
    };
    for (const Case& c : cases) {
        zuk::Entry bad = stored_entry(c.name, "bad");
        bad.header.file_type = c.name == "A\\.." ? 3 : 0;
        write({bad, stored_entry("SAFE.TXT", "safe")});
        std::vector<std::string> args = {"-y", "-o", "-i"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        bool into_target = !c.switches.empty() && c.switches[0] == "T/";
        RunResult r = run(args, "", inner);
        EXPECT_EQ(r.out, header() + pad12(c.name) + " leads outside the target directory, Skipped " + c.name + "\n" +
                             extracted("SAFE.TXT", 4, into_target ? "T\\SAFE.TXT" : "") + files_line(1) +
                             errors_line(1))
            << c.name;
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(names_in(dir_), (std::set<std::string>{"SETUP.EXE", "work"})) << c.name;
        EXPECT_EQ(names_in(work), std::set<std::string>{"inner"}) << c.name;
        EXPECT_EQ(names_in(inner), std::set<std::string>{into_target ? "T" : "SAFE.TXT"}) << c.name;
        test_support::remove_tree(inner);
        fs::create_directories(inner);
    }
}

TEST_F(Extract, SymbolicLinksBelowTheTargetAreNotFollowed) {
    // A link that stands where the archive wants a directory leads out of
    // the target; the entry is refused and nothing reaches the link's target.
    fs::create_directories(path("elsewhere"));
    fs::create_directories(path("target"));
    fs::create_directory_symlink(path("elsewhere"), path("target/DOCS"));
    // A link at the file's own name is replaced, not written through.
    std::ofstream(path("elsewhere/KEEP.TXT")) << "keep";
    fs::create_symlink(path("elsewhere/KEEP.TXT"), path("target/TOP.TXT"));
    write({stored_entry("DOCS\\A.TXT", "a"), stored_entry("TOP.TXT", "top")});
    RunResult r = run({"-y", "-i", "target/"});
    EXPECT_EQ(r.out, header() + pad12("DOCS\\A.TXT") + " leads through a symbolic link, Skipped DOCS\\A.TXT\n" +
                         extracted("TOP.TXT", 3, "target\\TOP.TXT") + files_line(1) + errors_line(1));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(names_in(path("elsewhere")), std::set<std::string>{"KEEP.TXT"});
    EXPECT_EQ(read_text(path("elsewhere/KEEP.TXT")), "keep");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("target/TOP.TXT"))));
    EXPECT_EQ(read_text(path("target/TOP.TXT")), "top");

    // The target directory itself is the user's choice and may be a link.
    fs::create_directory_symlink(path("elsewhere"), path("via"));
    write({stored_entry("B.TXT", "b")});
    r = run({"-y", "-i", "via/"});
    EXPECT_EQ(r.out, header() + extracted("B.TXT", 1, "via\\B.TXT") + files_line(1));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_text(path("elsewhere/B.TXT")), "b");
}

TEST_F(Extract, OutputPathsLongerThan511CharactersAreRefusedNotCut) {
    // Two directory levels of 200 characters each make a target of 402.
    const std::string level1(200, 'D'), level2(200, 'E');
    const std::string target = level1 + "/" + level2 + "/";
    const std::string target_dos = level1 + "\\" + level2 + "\\";
    fs::create_directories(path(level1 + "/" + level2));
    struct Case {
        unsigned name_length;
        bool fits;
    } cases[] = {{109, true}, {110, false}};
    for (const Case& c : cases) {
        std::string name = std::string(c.name_length - 4, 'N') + ".TXT";
        write({stored_entry(name, "long")});
        RunResult r = run({"-y", "-i", target});
        std::string expected = header();
        if (c.fits) {
            expected += extracted(name, 4, target_dos + name) + files_line(1);
        } else {
            expected += name + " makes an output path of more than 511 characters, Skipped " + name + "\n" +
                        files_line(0) + errors_line(1);
        }
        EXPECT_EQ(r.out, expected) << c.name_length;
        EXPECT_EQ(r.exit_code, c.fits ? 0 : 1) << c.name_length;
        EXPECT_EQ(fs::exists(path(target + name)), c.fits) << c.name_length;
        // Nothing shortened was written instead.
        EXPECT_EQ(names_in(path(target)).size(), c.fits ? 1u : 0u) << c.name_length;
        fs::remove(path(target + name));
    }
}

// --- Text and foreign files --------------------------------------------------------------------

TEST_F(Extract, TextEntriesGetLineEndsAndForeignBinariesAWarning) {
    struct Case {
        unsigned file_type;
        unsigned host_os;
        std::string content;
        std::string on_disk;
        const char* after_announcement;
    } cases[] = {
        {1, 0, "one\ntwo\n\xE9", "one\r\ntwo\r\n\xE9", "\n"},
        // Text from another system is cut to seven bits.
        {1, 2, "one\n\xE9", "one\r\ni", "\n"},
        {0, 0, "one\ntwo\n", "one\ntwo\n", "\n"},
        {0, 2, "one\n\xE9", "one\n\xE9", ", Binary file from another OS!\n"},
    };
    for (const Case& c : cases) {
        zuk::Entry e = stored_entry("F.TXT", c.content);
        e.header.file_type = static_cast<std::uint8_t>(c.file_type);
        e.header.host_os = static_cast<std::uint8_t>(c.host_os);
        write({e});
        RunResult r = run({"-y", "-o", "-i"});
        EXPECT_EQ(r.out, header() + extracted("F.TXT", static_cast<long>(c.content.size()), "", false,
                                              c.after_announcement) +
                             files_line(1))
            << c.file_type << "/" << c.host_os;
        EXPECT_EQ(read_text(path("F.TXT")), c.on_disk) << c.file_type << "/" << c.host_os;
    }
}

// --- Early endings leave no partial file ------------------------------------------------------

// Limits the size of files that children may write, with the signal that
// would kill them ignored, so that a write beyond it fails like a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        saved_handler_ = signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, saved_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit saved_ {};
    void (*saved_handler_)(int) = SIG_DFL;
};

zuk::Bytes pattern(std::size_t n) {
    zuk::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
    return b;
}

TEST_F(Extract, BreakSignalsDuringAnOverwriteKeepTheOldFileAndLeaveNoPartialOne) {
    // The display program runs at every progress point while the module
    // waits; on the first report after data was written it sends the signal
    // to the module and notes what stands in the directory: the old file
    // under its name, the new one without a name where the file system
    // allows, else under a hidden temporary name.  The break is then
    // delivered at the module's next write, with no timing involved.
    const std::string hidden_count = test_support::makes_nameless_files(dir_) ? "0" : "1";
    for (const char* sig : {"INT", "TERM", "HUP"}) {
        zuk::Entry big;
        big.header.name = "BIG.BIN";
        big.content = pattern(300000);
        write({big, stored_entry("AFTER.TXT", "after")});
        test_support::write_text(path("BIG.BIN"), "the old file");
        write_display_program("if [ \"$6\" = E ] && [ \"$4\" != 0 ] && [ ! -e sent ]; then\n"
                              "  touch sent; cat BIG.BIN >> calls.log; echo >> calls.log\n"
                              "  ls -A | grep -c '^\\.devade' >> calls.log\n"
                              "  kill -" + std::string(sig) + " $PPID\nfi\n");
        RunResult r = run_relative({"-y", "-d"});
        EXPECT_EQ(r.out, relative_header() + "Extracting BIG.BIN\nUnstoring         300000 bytes, \nBreak signaled!\n")
            << sig;
        EXPECT_EQ(r.exit_code, 1) << sig;
        EXPECT_EQ(read_text(path("calls.log")),
                  "./SETUP.EXE + 0 0 0 +\n./SETUP.EXE BIG.BIN 300000 0 300000 E\n"
                  "./SETUP.EXE BIG.BIN 300000 26624 273376 E\nthe old file\n" + hidden_count + "\n")
            << sig;
        EXPECT_EQ(read_text(path("BIG.BIN")), "the old file") << sig;
        EXPECT_FALSE(fs::exists(path("AFTER.TXT"))) << sig;
        for (const auto& f : fs::directory_iterator(dir_))
            EXPECT_NE(f.path().filename().string().rfind(".devade", 0), 0u) << f.path() << " " << sig;
        fs::remove(path("calls.log"));
        fs::remove(path("sent"));
    }
}

TEST_F(Extract, KillDuringAnOverwriteLeavesTheOldFileAndAtWorstAHiddenOne) {
    // kill -9 runs no clean-up at all: the old file must still stand under
    // its name, whole, and the new one be gone with the process where files
    // are made without a name, else no more than a hidden temporary.
    zuk::Entry big;
    big.header.name = "BIG.BIN";
    big.content = pattern(300000);
    write({big});
    test_support::write_text(path("BIG.BIN"), "the old file");
    write_display_program("if [ \"$6\" = E ] && [ \"$4\" != 0 ]; then kill -KILL $PPID; fi\n");
    RunResult r = run_relative({"-y", "-d"});
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(read_text(path("BIG.BIN")), "the old file");
    std::vector<std::string> hidden;
    for (const auto& f : fs::directory_iterator(dir_)) {
        std::string name = f.path().filename().string();
        if (name[0] == '.') hidden.push_back(name);
    }
    if (test_support::makes_nameless_files(dir_)) {
        EXPECT_TRUE(hidden.empty()) << hidden[0];
        return;
    }
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].rfind(".devade\\", 0), 0u);
}

TEST_F(Extract, FailuresDuringAnEntryDeleteThePartialFile) {
    // A damaged archive whose data ends too soon.
    {
        zuk::Entry big;
        big.header.name = "CUT.BIN";
        big.content = pattern(100000);
        zuk::Archive a;
        a.main.name = "SETUP.ZUK";
        a.entries = {big};
        a.end_marker = false;
        zuk::Bytes bytes = zuk::archive_bytes(a);
        bytes.resize(bytes.size() - 1000);
        sfx_ = test_support::write_mz_sfx(dir_, bytes);
        RunResult r = run({"-y", "-i"});
        EXPECT_EQ(r.out, header() + "Extracting CUT.BIN\nUnstoring         100000 bytes, \n"
                                    "Can't read file!  Damaged file?\n");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_FALSE(fs::exists(path("CUT.BIN")));
    }
    // A full disk, stood in for by a limit on the size of written files: a
    // large entry fails while it is written, a small one only when its
    // buffered bytes go out at the end, and neither may be called OK.
    struct Case {
        const char* name;
        std::size_t size;
        bool compressed;
    } cases[] = {{"LARGE.BIN", 300000, false}, {"SMALL.BIN", 20000, false}, {"PACKED.BIN", 300000, true}};
    for (const Case& c : cases) {
        zuk::Entry e;
        e.header.name = c.name;
        e.header.method = c.compressed ? 1 : 0;
        e.content = pattern(c.size);
        write({e, stored_entry("AFTER.TXT", "after")});
        RunResult r;
        {
            FileSizeLimit limit(8192);
            r = run({"-y", "-i"});
        }
        EXPECT_EQ(r.out, header() + "Extracting " + c.name + "\n" + (c.compressed ? "Uncompressing " : "Unstoring     ") +
                             printed("%10ld bytes, ", static_cast<long>(c.size)) +
                             "\nCan't write file!  Disk full?\n")
            << c.name;
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_FALSE(fs::exists(path(c.name))) << c.name;
        EXPECT_FALSE(fs::exists(path("AFTER.TXT"))) << c.name;
    }
}

// --- The display program ------------------------------------------------------------------------

TEST_F(Extract, DisplayProgramIsCalledAtStartForProgressAndAtEnd) {
    write({stored_entry("BIG.BIN", std::string(30000, 'b')), stored_entry("EMPTY.BIN", "")});
    write_display_program();
    RunResult r = run_relative({"-y", "-d"});
    EXPECT_EQ(r.exit_code, 0);
    // No percentage on the console with -d.
    EXPECT_EQ(r.out, relative_header() + extracted("BIG.BIN", 30000) + extracted("EMPTY.BIN", 0) + files_line(2));
    EXPECT_EQ(read_text(path("calls.log")),
              "./SETUP.EXE + 0 0 0 +\n"
              "./SETUP.EXE BIG.BIN 30000 0 30000 E\n"
              "./SETUP.EXE BIG.BIN 30000 26624 3376 E\n"
              "./SETUP.EXE BIG.BIN 30000 30000 0 E\n"
              "./SETUP.EXE BIG.BIN 30000 30000 0 E\n"
              "./SETUP.EXE EMPTY.BIN 0 0 0 E\n"
              "./SETUP.EXE EMPTY.BIN 0 0 0 E\n"
              "./SETUP.EXE EMPTY.BIN 0 0 0 -\n");
}

}  // namespace
