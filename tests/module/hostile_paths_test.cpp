// Archives crafted to write elsewhere: names that climb out of the target,
// start at a root or a drive, or turn into such names only once bit 7 is
// cleared or "/" is taken as a separator; names of what already stands in
// the target (directories, links, hard links, read-only files, FIFOs); and
// very long names.  The target (out/) sits inside a sentinel tree whose every
// file, directory and link is compared before and after each run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/output_text.h"
#include "tests/support/fixtures.h"
#include "tests/support/archive_builder.h"

namespace {

using test_support::read_text;
using test_support::write_text;
using test_support::printed;
using test_support::pad12;
using test_support::files_line;

namespace fs = std::filesystem;
using test_support::RunResult;

constexpr std::uint8_t SLASHES = 0x10;  // the name separates with "/"
const std::uint32_t STAMP = zuk::dos_timestamp(2010, 10, 10, 10, 10, 10);

std::string errors_line(long n) { return n == 0 ? "" : printed("\nFound %5d error(s)!\n", n); }

// The lines of an entry extracted (with -i) to `output`.
std::string extracted(const std::string& name, const std::string& output, std::size_t size, bool foreign = false) {
    std::string text = "Extracting " + (output == name ? name : pad12(name) + " to " + output);
    text += foreign ? ", Binary file from another OS!\n" : "\n";
    return text + "Unstoring     " + printed("%10ld bytes, ", static_cast<long>(size)) + "OK   \n";
}

std::string refused(const std::string& name, const std::string& reason) {
    return pad12(name) + " " + reason + ", Skipped " + name + "\n";
}

// Everything under `root` by relative path: kind, permissions, and for files
// their bytes and time, for links their target.  Directories count by kind
// and permissions only, since making a file in one changes its time.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> seen;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string p = it->path().string();
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) continue;
        std::string d = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) d += " " + std::to_string(st.st_mtime) + " " + read_text(p);
        if (S_ISLNK(st.st_mode)) d += " -> " + fs::read_symlink(p).string();
        seen[it->path().lexically_relative(root).string()] = d;
    }
    return seen;
}

// Leaves out `name` and everything below it.
std::map<std::string, std::string> without(std::map<std::string, std::string> m, const std::string& name) {
    for (auto it = m.begin(); it != m.end();)
        it = it->first == name || it->first.rfind(name + "/", 0) == 0 ? m.erase(it) : std::next(it);
    return m;
}

// The sentinel tree:
//   dir/SETUP.EXE, dir/TOP.TXT, dir/outside/O.TXT    around the run
//   dir/work/W.TXT                                   the module's current directory
//   dir/work/out/                                    the target, with
//       SUB/K.TXT  an ordinary file in a directory
//       F          a file where an entry wants a directory
//       RO         a read-only file
//       H          a hard link to outside/O.TXT
//       LF         a symbolic link to outside/O.TXT
//       DL         a dangling link to outside/NEW.TXT
//       LD, A/LD   links to the directory outside
//       P          a FIFO
class HostilePaths : public testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir("hostile"); }
    void TearDown() override {
        if (!HasFailure()) test_support::remove_tree(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string out(const std::string& name) const { return dir_ + "/work/out/" + name; }

    void build_tree() {
        test_support::remove_tree(path("work"));
        test_support::remove_tree(path("outside"));
        fs::create_directories(path("outside"));
        fs::create_directories(out("SUB"));
        fs::create_directories(out("A"));
        write_text(path("TOP.TXT"), "top");
        write_text(path("outside/O.TXT"), "outside");
        write_text(path("work/W.TXT"), "work");
        write_text(out("SUB/K.TXT"), "kept");
        write_text(out("F"), "a file");
        write_text(out("RO"), "read-only");
        chmod(out("RO").c_str(), 0444);
        fs::create_hard_link(path("outside/O.TXT"), out("H"));
        fs::create_symlink(path("outside/O.TXT"), out("LF"));
        fs::create_symlink(path("outside/NEW.TXT"), out("DL"));
        fs::create_directory_symlink(path("outside"), out("LD"));
        fs::create_directory_symlink(path("outside"), out("A/LD"));
        ASSERT_EQ(mkfifo(out("P").c_str(), 0644), 0);
    }

    // Writes the archive (the entry, then SAFE.TXT), builds the tree, runs
    // the module from work/ into out/, and checks that nothing outside the
    // target changed and that inside it only `changed` (and SAFE.TXT) did.
    RunResult run_case(const zuk::Entry& e, const std::vector<std::string>& switches, const std::string& input,
                       const std::string& changed, const std::string& label) {
        zuk::Archive a;
        a.main.name = "SETUP.ZUK";
        a.entries = {e, safe()};
        sfx_ = test_support::write_mz_sfx(dir_, zuk::archive_bytes(a));
        build_tree();
        auto around = without(snapshot(dir_), "work/out");
        auto inside = snapshot(path("work/out"));
        std::vector<std::string> args = switches;
        args.push_back("-i");
        args.push_back("out/");
        RunResult r = test_support::run_sfx(sfx_, args, path("work"), input);
        EXPECT_EQ(without(snapshot(dir_), "work/out"), around) << label;
        auto after = snapshot(path("work/out"));
        EXPECT_EQ(read_text(out("SAFE.TXT")), "safe") << label;
        after.erase("SAFE.TXT");
        if (!changed.empty()) {
            after = without(after, changed);
            inside = without(inside, changed);
        }
        EXPECT_EQ(after, inside) << label;
        return r;
    }

    static zuk::Entry safe() {
        zuk::Entry e;
        e.header.name = "SAFE.TXT";
        e.content = {'s', 'a', 'f', 'e'};
        return e;
    }
    std::string header() const { return test_support::run_header(sfx_, "SETUP.EXE"); }
    std::string safe_lines() const { return extracted("SAFE.TXT", "out\\SAFE.TXT", 4); }

    std::string dir_;
    std::string sfx_;
};

zuk::Entry crafted(const std::string& name, std::uint8_t host_os = 0, std::uint8_t flags = 0,
                   std::uint8_t file_type = 0) {
    zuk::Entry e;
    e.header.name = name;
    e.header.host_os = host_os;
    e.header.flags = flags;
    e.header.file_type = file_type;
    e.header.timestamp = STAMP;
    if (file_type != 3) e.content = {'b', 'a', 'd'};
    return e;
}

// The name part (the file name for -e) starts where the header says.
zuk::Entry with_name_part(zuk::Entry e, std::uint16_t position) {
    e.header.file_spec_position = position;
    return e;
}

// --- Names --------------------------------------------------------------------------------

TEST_F(HostilePaths, NamesAreJudgedAsTheyReachTheHost) {
    enum Outcome { outside, lands, cannot_open };
    // An absolute name into the sentinel tree, its first "/" given as 0xAF:
    // "/" once bit 7 is cleared.
    std::string absolute = path("outside/ABS.TXT");
    struct Case {
        zuk::Entry entry;
        std::vector<std::string> switches;
        std::string shown;  // the name as the module holds it
        Outcome outcome;
        std::string host;   // where it lands, below out/
    } cases[] = {
        // ".." in any form, also where it would come back inside.
        {crafted("A/../../X", 0, SLASHES), {}, "A\\..\\..\\X", outside, ""},
        {crafted("A\\..\\B"), {}, "A\\..\\B", outside, ""},
        {crafted("..", 0, 0, 3), {}, "..", outside, ""},
        // Bit 7 is cleared for other hosts: 0xAE is ".", 0xAF "/", 0xDC
        // "\\", 0xBA ":".
        {crafted("\xAE\xAE\\X", 2), {}, "..\\X", outside, ""},
        {crafted("\xAE\xAE\xAFX", 2, SLASHES), {}, "..\\X", outside, ""},
        {crafted("\xAE\xAE\xAFX", 2), {}, "../X", outside, ""},
        {crafted("SUB\\\xAE\xAE\\\xAE\xAE\\\xAE\xAE\\X", 3), {}, "SUB\\..\\..\\..\\X", outside, ""},
        {crafted("\xAE\xAE", 2, 0, 3), {}, "..", outside, ""},
        {crafted("\xDCX", 2), {}, "\\X", outside, ""},
        {crafted("\xAF" + absolute.substr(1), 1), {}, absolute, outside, ""},
        {crafted("C\xBAX", 2), {}, "C:X", outside, ""},
        {crafted("1:X"), {}, "1:X", outside, ""},
        // The name part is a field of its own and may start anywhere.
        {with_name_part(crafted("AB.."), 2), {"-e"}, "AB..", outside, ""},
        {with_name_part(crafted("A\\X"), 1), {"-e"}, "A\\X", outside, ""},
        // Look-alikes that stay inside.
        {with_name_part(crafted("AB.."), 2), {}, "AB..", lands, "AB.."},
        {crafted("\xAE\xAE"), {}, "\xAE\xAE", lands, "\xAE\xAE"},  // MS-DOS keeps bit 7
        {crafted("\xAE\xAEX", 2), {}, "..X", lands, "..X"},
        {crafted("...\\X"), {}, "...\\X", lands, ".../X"},
        {crafted(".. \\X"), {}, ".. \\X", lands, ".. /X"},
        {crafted(".\\X"), {}, ".\\X", lands, "X"},
        {crafted("NEW\\.\\X"), {}, "NEW\\.\\X", lands, "NEW/X"},
        {crafted("NEW\\\\X"), {}, "NEW\\\\X", lands, "NEW/X"},
        {crafted("NEW/X", 0, SLASHES), {}, "NEW\\X", lands, "NEW/X"},
        {crafted(":X"), {}, ":X", lands, ":X"},
        {crafted("NEW\\C:X"), {}, "NEW\\C:X", lands, "NEW/C:X"},
        // Without the flag a "/" is no separator to the directory maker, but
        // the host takes it as one: the directory is missing, the open fails.
        {crafted("NEW/X"), {}, "NEW/X", cannot_open, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> switches = {"-y"};
        switches.insert(switches.end(), c.switches.begin(), c.switches.end());
        bool e_command = !c.switches.empty();
        std::string changed = c.host.substr(0, c.host.find('/'));
        RunResult r = run_case(c.entry, switches, "", changed, c.shown);
        std::string expected = header();
        std::string output = "out\\" + (e_command ? c.shown.substr(c.entry.header.file_spec_position.value_or(0)) : c.shown);
        int files = 1, errors = 0;
        if (c.outcome == outside) {
            expected += refused(c.shown, "leads outside the target directory");
            ++errors;
        } else if (c.outcome == cannot_open) {
            expected += "Can't open " + output + "\nSkipped " + c.shown + "\n";
            ++errors;
        } else {
            expected += extracted(c.shown, output, 3, c.entry.header.host_os != 0);
            ++files;
            EXPECT_EQ(read_text(out(c.host)), "bad") << c.shown;
        }
        expected += safe_lines() + files_line(files) + errors_line(errors);
        EXPECT_EQ(r.out, expected) << c.shown;
        EXPECT_EQ(r.exit_code, errors == 0 ? 0 : 1) << c.shown;
    }
}

// --- What already stands in the target ------------------------------------------------------

TEST_F(HostilePaths, WhatStandsInTheTargetIsReplacedOnlyByTheRules) {
    const std::string link_refused = "leads through a symbolic link";
    struct Case {
        zuk::Entry entry;
        std::vector<std::string> switches;
        const char* input;
        std::string result;  // the entry's lines
        bool counted;        // extracted, and counted as a file
        int errors;
        std::string changed;      // what in out/ may change
        std::string new_content;  // "" when `changed` must be gone or untouched
    } cases[] = {
        // A directory is never opened as a file, nor emptied.
        {crafted("SUB"), {"-y"}, "", "Can't open out\\SUB\nSkipped SUB\n", false, 1, "", ""},
        {crafted("SUB", 0, 0, 3), {"-y"}, "", "Extracting SUB          to out\\SUB\nUnstoring              0 bytes, OK   \n",
         true, 0, "", ""},
        // A directory entry whose name a file, a read-only file or a FIFO
        // takes, with -y: nothing is made, the stamp goes to what is there
        // by name, and the run says what it says for a directory.
        {crafted("F", 0, 0, 3), {"-y"}, "", "Extracting " + pad12("F") + " to out\\F\nUnstoring              0 bytes, OK   \n",
         true, 0, "F", ""},
        {crafted("RO", 0, 0, 3), {"-y"}, "",
         "Extracting " + pad12("RO") + " to out\\RO\nUnstoring              0 bytes, OK   \n", true, 0, "RO", ""},
        {crafted("P", 0, 0, 3), {"-y"}, "", "Extracting " + pad12("P") + " to out\\P\nUnstoring              0 bytes, OK   \n",
         true, 0, "P", ""},
        {crafted("NEW\\DIR", 0, 0, 3), {"-y"}, "",
         "Extracting " + pad12("NEW\\DIR") + " to out\\NEW\\DIR\nUnstoring              0 bytes, OK   \n", true, 0, "NEW",
         ""},
        {crafted("F\\DIR", 0, 0, 3), {"-y"}, "",
         "Can't make directory out\\F\\DIR\nExtracting " + pad12("F\\DIR") +
             " to out\\F\\DIR\nUnstoring              0 bytes, OK   \n",
         true, 0, "", ""},
        // A file where a directory is wanted stays as it is.
        {crafted("F\\X"), {"-y"}, "", "Can't make directory out\\F\\X\nCan't open out\\F\\X\nSkipped F\\X\n", false, 1,
         "", ""},
        // A read-only file is not replaced, even with -y.
        {crafted("RO"), {"-y"}, "", "Can't open out\\RO\nSkipped RO\n", false, 1, "", ""},
        // A hard link is replaced by a new file; the file it shares stays.
        {crafted("H"), {"-y"}, "", extracted("H", "out\\H", 3), true, 0, "H", "bad"},
        // Links are replaced, never written through, and only when the
        // rules allow it.
        {crafted("LF"), {"-y"}, "", extracted("LF", "out\\LF", 3), true, 0, "LF", "bad"},
        {crafted("DL"), {"-y"}, "", extracted("DL", "out\\DL", 3), true, 0, "DL", "bad"},
        {crafted("LF"), {"-n", "-w"}, "", pad12("out\\LF") + " exists, Skipped LF\n", false, 0, "", ""},
        {crafted("LF"), {"-w"}, "n\n", pad12("out\\LF") + " exists, Overwrite? Skipped LF\n", false, 0, "", ""},
        {crafted("DL"), {"-n", "-w"}, "", pad12("out\\DL") + " exists, Skipped DL\n", false, 0, "", ""},
        // A link to a directory named by a directory entry is left alone,
        // and nothing passes through it.
        {crafted("LD", 0, 0, 3), {"-y"}, "", "Extracting LD           to out\\LD\nUnstoring              0 bytes, OK   \n",
         true, 0, "", ""},
        {crafted("LD\\SUB", 0, 0, 3), {"-y"}, "", refused("LD\\SUB", link_refused), false, 1, "", ""},
        {crafted("LD\\"), {"-y"}, "", refused("LD\\", link_refused), false, 1, "", ""},
        {crafted("A\\LD\\X"), {"-y"}, "", refused("A\\LD\\X", link_refused), false, 1, "", ""},
        {crafted("A\\LD/X", 0, SLASHES), {"-y"}, "", refused("A\\LD\\X", link_refused), false, 1, "", ""},
        {crafted("A\\LD/X"), {"-y"}, "", refused("A\\LD/X", link_refused), false, 1, "", ""},
        {crafted("A\\L\xC4\\X", 2), {"-y"}, "", refused("A\\LD\\X", link_refused), false, 1, "", ""},
        // A FIFO is replaced without being opened.
        {crafted("P"), {"-y"}, "", extracted("P", "out\\P", 3), true, 0, "P", "bad"},
        // Other spellings of an existing file meet the same rules.
        {crafted(".\\SUB\\K.TXT"), {"-n", "-w"}, "", pad12("out\\.\\SUB\\K.TXT") + " exists, Skipped .\\SUB\\K.TXT\n", false,
         0, "", ""},
        {crafted("SUB\\.\\K.TXT"), {"-n", "-w"}, "", pad12("out\\SUB\\.\\K.TXT") + " exists, Skipped SUB\\.\\K.TXT\n", false,
         0, "", ""},
        {crafted("SUB\\\\K.TXT"), {"-n", "-w"}, "", pad12("out\\SUB\\\\K.TXT") + " exists, Skipped SUB\\\\K.TXT\n", false, 0,
         "", ""},
        {crafted("SUB/K.TXT", 0, SLASHES), {"-w"}, "n\n",
         pad12("out\\SUB\\K.TXT") + " is same or newer, Overwrite? Skipped SUB\\K.TXT\n", false, 0, "", ""},
        {crafted("SUB\\K\xAETXT", 2), {"-n", "-w"}, "", pad12("out\\SUB\\K.TXT") + " exists, Skipped SUB\\K.TXT\n", false, 0,
         "", ""},
    };
    for (const Case& c : cases) {
        const std::string label = c.entry.header.name + " " + c.switches[0];
        RunResult r = run_case(c.entry, c.switches, c.input, c.changed, label);
        EXPECT_EQ(r.out, header() + c.result + safe_lines() + files_line(c.counted ? 2 : 1) + errors_line(c.errors))
            << label;
        EXPECT_EQ(r.exit_code, c.errors == 0 ? 0 : 1) << label;
        if (!c.new_content.empty()) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out(c.changed)))) << label;
            EXPECT_EQ(read_text(out(c.changed)), c.new_content) << label;
            EXPECT_EQ(fs::hard_link_count(out(c.changed)), 1u) << label;
        }
    }
}

// --- Long names -----------------------------------------------------------------------------

TEST_F(HostilePaths, LongNamesFailWholeAndAreNeverCut) {
    const std::string long_part(300, 'N');  // more than a host name component holds
    std::string stored_600;                 // 600 characters in components of 99
    while (stored_600.size() < 600) stored_600 += std::string(99, static_cast<char>('A' + stored_600.size() / 100)) + "\\";
    stored_600.resize(600);
    // The reader keeps 511 characters of it, which would fit on their own.
    const std::string kept_511 = stored_600.substr(0, 511);
    const std::string cut = refused(kept_511, "has a stored name of more than 511 characters");
    struct Case {
        std::string name;
        std::vector<std::string> switches;
        std::string result;
    } cases[] = {
        {long_part, {}, "Can't open out\\" + long_part + "\nSkipped " + long_part + "\n"},
        {long_part + "\\X", {}, "Can't make directory out\\" + long_part + "\nCan't open out\\" + long_part +
                                     "\\X\nSkipped " + long_part + "\\X\n"},
        {stored_600, {}, cut},
        {stored_600, {"-e"}, cut},
    };
    for (const Case& c : cases) {
        std::vector<std::string> switches = {"-y"};
        switches.insert(switches.end(), c.switches.begin(), c.switches.end());
        RunResult r = run_case(crafted(c.name), switches, "", "", c.name.substr(0, 20));
        EXPECT_EQ(r.out, header() + c.result + safe_lines() + files_line(1) + errors_line(1)) << c.name.size();
        EXPECT_EQ(r.exit_code, 1) << c.name.size();
    }
    // Into the current directory, with no target in front, the kept part
    // alone would make a path that fits: still nothing is written.
    zuk::Archive a;
    a.main.name = "SETUP.ZUK";
    a.entries = {crafted(stored_600), safe()};
    sfx_ = test_support::write_mz_sfx(dir_, zuk::archive_bytes(a));
    build_tree();
    auto before = snapshot(dir_);
    RunResult r = test_support::run_sfx(sfx_, {"-y", "-i"}, path("work/out"));
    EXPECT_EQ(r.out, header() + cut + extracted("SAFE.TXT", "SAFE.TXT", 4) + files_line(1) + errors_line(1));
    auto after = snapshot(dir_);
    after.erase("work/out/SAFE.TXT");
    EXPECT_EQ(after, before);
}

}  // namespace

// --- Names on the terminal ------------------------------------------------------------------

namespace {

zuk::Entry named(const std::string& name, const std::string& password = "") {
    zuk::Entry e;
    e.header.name = name;
    e.header.timestamp = STAMP;
    e.content = {'x'};
    e.password = password;
    return e;
}

// True when the text holds no byte a terminal takes as a command: only line
// feeds, and the backspaces of the progress field, are below 0x20.
bool harmless(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n' && c != '\b') || c == 0x7F) return false;
    return true;
}

}  // namespace

TEST(StoredNamesOnTheTerminal, ControlBytesShowAsQuestionMarksAndStayOnDisk) {
    // A title escape ended by BEL, a line feed that fakes a verdict, an erase
    // line and a DEL; the last is garbled, so that it is skipped.
    const std::string title = "T\x1b]0;owned\x07.TXT", fake = "F\nOK   \n.TXT", erase = "\x1b[2KE", del = "D\x7f";
    zuk::Archive a;
    a.main.name = "SETUP.ZUK";
    a.entries = {named(title), named(fake), named(erase), named(del, "pw")};
    const std::string dir = test_support::make_temp_dir("names");
    const std::string sfx = test_support::write_mz_sfx(dir, zuk::archive_bytes(a));
    const std::string header = test_support::run_header(sfx, "SETUP.EXE");
    const std::string shown_title = "T?]0;owned?.TXT", shown_fake = "F?OK   ?.TXT", shown_erase = "?[2KE",
                      shown_del = "D?";

    RunResult x = test_support::run_sfx(sfx, {"-y", "-i"}, dir);
    EXPECT_EQ(x.out, header + extracted(shown_title, shown_title, 1) + extracted(shown_fake, shown_fake, 1) +
                         extracted(shown_erase, shown_erase, 1) + "File is encrypted, Skipped " + shown_del + "\n" +
                         files_line(3));
    for (const std::string& name : {title, fake, erase}) EXPECT_EQ(read_text(dir + "/" + name), "x");

    RunResult t = test_support::run_sfx(sfx, {"-t", "-i"}, dir);
    EXPECT_NE(t.out.find("Testing " + shown_title + "\n"), std::string::npos) << t.out;
    EXPECT_TRUE(harmless(t.out)) << t.out;

    // The listing pads the shown form, and a name of 13 characters or more
    // gets a line of its own.
    RunResult l = test_support::run_sfx(sfx, {"-l"}, dir);
    EXPECT_NE(l.out.find("\n" + shown_title + "\n             "), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("\n" + pad12(shown_erase) + " "), std::string::npos) << l.out;
    EXPECT_TRUE(harmless(l.out)) << l.out;
    RunResult v = test_support::run_sfx(sfx, {"-v"}, dir);
    EXPECT_NE(v.out.find("\n" + pad12(shown_fake) + "\n"), std::string::npos) << v.out;
    EXPECT_TRUE(harmless(v.out)) << v.out;

    // Refusals show the name the same way.
    a.entries = {named("\x1b[2K\\..\\X")};
    test_support::write_mz_sfx(dir, zuk::archive_bytes(a));
    RunResult r = test_support::run_sfx(sfx, {"-y", "-i"}, dir);
    EXPECT_EQ(r.out, header + refused("?[2K\\..\\X", "leads outside the target directory") + files_line(0) +
                         errors_line(1));
    if (!testing::Test::HasFailure()) test_support::remove_tree(dir);
}

// True when the text holds no 8-bit control either: no raw byte 0x80 to
// 0x9F outside a valid UTF-8 character, and no C2 80 to C2 9F.
bool harmless_in_8_bits(const std::string& text) {
    if (!harmless(text)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return false;
        if (c >= 0xC3 && c <= 0xDF && (next & 0xC0) == 0x80) ++i;  // a two-byte letter
        else if (c >= 0x80 && c <= 0x9F) return false;
    }
    return true;
}

TEST(StoredNamesOnTheTerminal, EightBitControlsShowAsQuestionMarksInEveryMode) {
    // An 8-bit CSI raw and in UTF-8, a UTF-8 NEL, a carriage return that
    // would go back over the line; letters whose second byte looks like a C1
    // control pass whole.
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"R\x9b" "2J.TXT", "R?2J.TXT"},
        {"U\xc2\x9b" "2J.TXT", "U?2J.TXT"},
        {"N\xc2\x85X.TXT", "N?X.TXT"},
        {"V\rFAKE.TXT", "V?FAKE.TXT"},
        {"\xc3\x9b\xc3\x89.TXT", "\xc3\x9b\xc3\x89.TXT"},
    };
    zuk::Archive a;
    a.main.name = "SETUP.ZUK";
    for (const Case& c : cases) a.entries.push_back(named(c.name));
    const std::string dir = test_support::make_temp_dir("names8");
    const std::string sfx = test_support::write_mz_sfx(dir, zuk::archive_bytes(a));
    const std::string header = test_support::run_header(sfx, "SETUP.EXE");

    std::string expected = header;
    for (const Case& c : cases) expected += extracted(c.shown, c.shown, 1);
    RunResult x = test_support::run_sfx(sfx, {"-y", "-i"}, dir);
    EXPECT_EQ(x.out, expected + files_line(5));
    for (const Case& c : cases) EXPECT_EQ(read_text(dir + "/" + c.name), "x") << c.shown;

    RunResult t = test_support::run_sfx(sfx, {"-t", "-i"}, dir);
    RunResult l = test_support::run_sfx(sfx, {"-l"}, dir);
    RunResult v = test_support::run_sfx(sfx, {"-v"}, dir);
    for (const Case& c : cases) {
        EXPECT_NE(t.out.find("Testing " + c.shown + "\n"), std::string::npos) << t.out;
        EXPECT_NE(l.out.find("\n" + pad12(c.shown) + " "), std::string::npos) << c.shown << "\n" << l.out;
        EXPECT_NE(v.out.find("\n" + pad12(c.shown) + "\n"), std::string::npos) << c.shown << "\n" << v.out;
    }
    for (const RunResult* r : {&x, &t, &l, &v}) EXPECT_TRUE(harmless_in_8_bits(r->out)) << r->out;
    if (!testing::Test::HasFailure()) test_support::remove_tree(dir);
}

// --- Links swapped in while the module runs -------------------------------------------------

TEST(LinkRace, ADirectorySwappedForALinkNeverLeadsOutside) {
    // While 5000 entries SUB\Fnnnnn.TXT are extracted into out/, a second
    // process swaps out/SUB with out/SWAP, a link to outside/, as fast as
    // it can.  Each entry may be written, refused or fail to open; none may
    // land outside, and every file written is whole and inside out/.
    const std::string dir = test_support::make_temp_dir("race");
    fs::create_directories(dir + "/work/out/SUB");
    fs::create_directories(dir + "/outside");
    fs::create_directory_symlink(dir + "/outside", dir + "/work/out/SWAP");
    zuk::Archive a;
    a.main.name = "SETUP.ZUK";
    constexpr int ENTRIES = 5000;
    for (int i = 1; i <= ENTRIES; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "SUB\\F%05d.TXT", i);
        zuk::Entry e;
        e.header.name = name;
        e.header.timestamp = STAMP;
        e.content = {'i', 'n'};
        a.entries.push_back(e);
    }
    const std::string sfx = test_support::write_mz_sfx(dir, zuk::archive_bytes(a));

    const std::string sub = dir + "/work/out/SUB", swap = dir + "/work/out/SWAP";
    pid_t swapper = fork();
    if (swapper == 0) {
        for (;;) renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    }
    RunResult r = test_support::run_sfx(sfx, {"-y", "-i", "out/"}, dir + "/work");
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);

    EXPECT_TRUE(fs::is_empty(dir + "/outside")) << "written outside";
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.out;
    // Both names hold the real directory or the link; the files are in the
    // real one, whichever name it has now.
    std::size_t written = 0;
    for (const char* name : {"SUB", "SWAP"}) {
        const std::string p = dir + "/work/out/" + name;
        if (fs::is_symlink(p)) continue;
        for (const auto& f : fs::directory_iterator(p)) {
            EXPECT_EQ(f.path().filename().string().rfind(".devade", 0), std::string::npos) << f.path();
            EXPECT_EQ(read_text(f.path().string()), "in") << f.path();
            ++written;
        }
    }
    std::size_t ok = 0;
    for (std::size_t at = r.out.find("OK   \n"); at != std::string::npos; at = r.out.find("OK   \n", at + 1)) ++ok;
    EXPECT_EQ(written, ok);
    EXPECT_GT(ok, 0u);
    if (!testing::Test::HasFailure()) test_support::remove_tree(dir);
}

// --- Target directories the archive chooses -------------------------------------------------

TEST(ArchiveTarget, AnOptionsLineTargetIsCheckedLikeAStoredName) {
    const std::string refusal = " of the archive leads outside the current directory\n";
    struct Case {
        std::string options;  // the options line, after "}}"
        std::string input;
        std::string shown;    // what follows the comment
        int exit_code;
        std::string lands;    // where X.TXT lands, below work/; "" for nowhere
    } cases[] = {
        {"-y /tmp/", "", "\nTarget directory \\tmp\\" + refusal, 1, ""},
        {"-y ../", "", "\nTarget directory ..\\" + refusal, 1, ""},
        {"-y SUB\\..\\..\\", "", "\nTarget directory SUB\\..\\..\\" + refusal, 1, ""},
        {"-y C:\\", "", "\nTarget directory C:\\" + refusal, 1, ""},
        {"-y C:", "", "\nTarget directory C:" + refusal, 1, ""},
        // Asked first with -b: Yes keeps the archive's choice, which is
        // refused; a directory typed instead is the user's.
        {"-y -b ../", "y\n", "\nOK to install to directory ..\\ ? \nTarget directory ..\\" + refusal, 1, ""},
        {"-y -i -b ../", "n\n../work/typed/\n",
         "\nOK to install to directory ..\\ ? \nEnter the install directory: " +
             extracted("X.TXT", "..\\work\\typed\\X.TXT", 3) + files_line(1),
         0, "typed/X.TXT"},
        // A target below the current directory is fine, but no link in it
        // is passed.
        {"-y -i OUT/", "", extracted("X.TXT", "OUT\\X.TXT", 3) + files_line(1), 0, "OUT/X.TXT"},
        {"-y LINK/", "", refused("X.TXT", "leads through a symbolic link") + files_line(0) + errors_line(1), 1, ""},
        // Listing writes nothing: the target does not matter.
        {"-l ../", "", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string dir = test_support::make_temp_dir("target");
        fs::create_directories(dir + "/work/OUT");
        fs::create_directories(dir + "/elsewhere");
        fs::create_directory_symlink(dir + "/elsewhere", dir + "/work/LINK");
        zuk::Archive a;
        a.main.name = "SETUP.ZUK";
        a.main.comment = "}}" + c.options + "\nWelcome\n";
        a.entries = {crafted("X.TXT")};
        const std::string sfx = test_support::write_mz_sfx(dir, zuk::archive_bytes(a));
        RunResult r = test_support::run_sfx(sfx, {}, dir + "/work", c.input);
        const std::string header = test_support::run_header(sfx, "SETUP.EXE") + "Welcome\n";
        if (c.options.rfind("-l", 0) == 0) {
            EXPECT_EQ(r.out.find("Target directory"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, header + c.shown);
        }
        EXPECT_EQ(r.exit_code, c.exit_code);
        // Nothing but the archive and work/ around, nothing in the link's
        // target, and X.TXT only where it belongs.
        std::set<std::string> around;
        for (const auto& f : fs::directory_iterator(dir)) around.insert(f.path().filename().string());
        EXPECT_EQ(around, (std::set<std::string>{"SETUP.EXE", "elsewhere", "work"}));
        EXPECT_TRUE(fs::is_empty(dir + "/elsewhere"));
        for (const char* place : {"X.TXT", "OUT/X.TXT", "typed/X.TXT"})
            EXPECT_EQ(fs::exists(dir + "/work/" + place), c.lands == place) << place;
        if (!testing::Test::HasFailure()) test_support::remove_tree(dir);
    }
}
