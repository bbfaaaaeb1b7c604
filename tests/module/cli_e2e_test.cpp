// The command line, the options line and the listing, seen from outside: the
// module started as a process on archives written by our writer, its whole
// standard output and its exit code compared.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "platform/console.h"
#include "tests/support/fixtures.h"
#include "tests/support/archive_builder.h"

namespace {

using test_support::banner;
using test_support::RunResult;
using test_support::run_header;
using test_support::run_sfx;

std::string usage() {
    testing::internal::CaptureStdout();
    print_usage();
    con_flush();
    return testing::internal::GetCapturedStdout();
}

std::string hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

zuk::Bytes bytes_of(const std::string& text) { return zuk::Bytes(text.begin(), text.end()); }

zuk::Entry stored_entry(const std::string& name, const std::string& content) {
    zuk::Entry e;
    e.header.name = name;
    e.content = bytes_of(content);
    return e;
}

class CommandLine : public testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir("cli"); }
    void TearDown() override {
        if (!HasFailure()) test_support::remove_tree(dir_);
    }

    // Writes the archive behind an MZ stub as SETUP.EXE in the test's
    // directory and returns its path.
    std::string write(const zuk::Archive& archive) {
        sfx_ = test_support::write_mz_sfx(dir_, zuk::archive_bytes(archive));
        return sfx_;
    }

    RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
        return run_sfx(sfx_, args, dir_, input);
    }

    // What every run prints before the archive comment.
    std::string header(const std::string& date = "1980-00-00 00:00:00") {
        return run_header(sfx_, "SETUP.EXE", date);
    }

    static zuk::Archive two_entries(const std::string& comment = "") {
        zuk::Archive a;
        a.main.name = "SETUP.ZUK";
        a.main.comment = comment;
        a.entries.push_back(stored_entry("-y", "dash"));
        a.entries.push_back(stored_entry("OTHER.TXT", "other"));
        return a;
    }

    // The l table of the two entries above, with the given count line.
    static std::string two_entries_listing(bool first, bool second) {
        std::string text =
            "Filename       Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
            "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n";
        if (first)
            text += "-y                    4          4 1.000 80-00-00 00:00:00 " +
                    hex8(zuk::crc32(bytes_of("dash"))) + " A--W B 0 \n";
        if (second)
            text += "OTHER.TXT             5          5 1.000 80-00-00 00:00:00 " +
                    hex8(zuk::crc32(bytes_of("other"))) + " A--W B 0 \n";
        text += "------------ ---------- ---------- -----\n";
        text += first && second ? "     2 files          9          9 1.000\n"
                                : (first ? "     1 files          4          4 1.000\n"
                                         : "     1 files          5          5 1.000\n");
        return text;
    }

    std::string dir_;
    std::string sfx_;
};

TEST_F(CommandLine, HelpShowsBannerAndUsageOnly) {
    write(two_entries());
    const std::vector<std::vector<std::string>> cases = {
        {"-?"}, {"-h"}, {"/H"}, {"-x", "-yh", "-o"}, {"-l", "-?", "*.*"}, {"-?", "--", "-q"}};
    for (const auto& args : cases) {
        RunResult r = run(args);
        EXPECT_EQ(r.out, banner("SETUP.EXE") + usage()) << args[0];
        EXPECT_EQ(r.exit_code, 0) << args[0];
    }
}

TEST_F(CommandLine, HelpDoesNotOpenTheArchive) {
    RunResult r = run_sfx(dir_ + "/MISSING.EXE", {"-?"}, dir_);
    EXPECT_EQ(r.out, banner("MISSING.EXE") + usage());
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CommandLine, BadLetterEndsBeforeHelp) {
    write(two_entries());
    const struct {
        std::vector<std::string> args;
        char letter;
    } cases[] = {{{"-q"}, 'Q'}, {{"-xq"}, 'Q'}, {{"-?", "-yj"}, 'J'}, {{"/l", "/#"}, '#'}};
    for (const auto& c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.out, banner("SETUP.EXE") + "Bad switch or command: " + c.letter + "\n\n" + usage())
            << c.args[0];
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
    }
}

TEST_F(CommandLine, DoubleSwitchCharacterMakesTheRestSpecifications) {
    write(two_entries("Hello\n"));
    RunResult r = run({"-l", "--", "-y"});
    EXPECT_EQ(r.out, header() + "Hello\n" + two_entries_listing(true, false));
    EXPECT_EQ(r.exit_code, 0);

    // After -l the switch character is "-": /y names a file, not a switch.
    r = run({"-l", "/y", "OTHER.TXT"});
    EXPECT_EQ(r.out, header() + "Hello\n" + two_entries_listing(false, true));
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CommandLine, SixtyFourSpecificationsAreTakenTheSixtyFifthIsTooMany) {
    write(two_entries());
    std::vector<std::string> args{"-l"};
    for (int i = 0; i < 63; ++i) args.push_back("F" + std::to_string(i) + ".*");
    args.push_back("other.txt");
    RunResult r = run(args);
    EXPECT_EQ(r.out, header() + two_entries_listing(false, true));
    EXPECT_EQ(r.exit_code, 0);

    args.push_back("F64");
    r = run(args);
    EXPECT_EQ(r.out, banner("SETUP.EXE") + "Processing archive: " + sfx_ + "\n\nToo many arguments\n");
    EXPECT_EQ(r.exit_code, 1);
}

TEST_F(CommandLine, PasswordMissing) {
    write(two_entries("Note\n"));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-l", "-g"},
                                                 std::vector<std::string>{"-lg"}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.out, header() + "Note\n" + "\nPassword missing\n") << args[0];
        EXPECT_EQ(r.exit_code, 1) << args[0];
    }
}

TEST_F(CommandLine, NoEntryMatches) {
    write(two_entries());
    for (const char* command : {"-l", "-v"}) {
        RunResult r = run({command, "NOSUCH.*"});
        EXPECT_EQ(r.out, header() + "     0 file(s)\n") << command;
        EXPECT_EQ(r.exit_code, 0) << command;
    }
}

TEST_F(CommandLine, OptionsLineAppliesOnlyToAnEmptyCommandLine) {
    write(two_entries("}}-l -p\nWelcome\n"));
    RunResult r = run({});
    EXPECT_EQ(r.out, header() + "Welcome\n" + two_entries_listing(true, true));
    EXPECT_EQ(r.exit_code, 0);

    // Any argument keeps the options line out, and it is shown as comment.
    r = run({"-l", "OTHER.TXT"});
    EXPECT_EQ(r.out, header() + "}}-l -p\nWelcome\n" + two_entries_listing(false, true));
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CommandLine, OptionsLineSpecificationsAndTargetDirectory) {
    write(two_entries("}}-l out/ other.TXT\n"));
    RunResult r = run({});
    EXPECT_EQ(r.out, header() + two_entries_listing(false, true));
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CommandLine, OptionsLineIsCutAfterSeventyNineCharacters) {
    // The 79th character is a lone "-", the 80th a "q" that would be a bad
    // switch if it still belonged to the options.
    const std::string line = "-l" + std::string(76, ' ') + "-q rest of line\n";
    write(two_entries("}}" + line + "Second line\n"));
    RunResult r = run({});
    EXPECT_EQ(r.out, header() + "q rest of line\nSecond line\n" + two_entries_listing(true, true));
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CommandLine, CarriageReturnBelongsToTheLastToken) {
    write(two_entries("}}-y -l\r\nText\n"));
    RunResult r = run({});
    EXPECT_EQ(r.out, banner("SETUP.EXE") + "Bad switch or command: \r\n\n" + usage());
    EXPECT_EQ(r.exit_code, 1);
}

// A display program that writes its arguments, one run per line.
void write_display_program(const std::string& dir) {
    const std::string path = dir + "/ZUK$DISP.EXE";
    std::ofstream script(path);
    script << "#!/bin/sh\necho \"$*\" >> \"" << dir << "/display.log\"\n";
    script.close();
    ::chmod(path.c_str(), 0755);
}

std::vector<std::string> display_states(const std::string& dir) {
    std::ifstream log(dir + "/display.log");
    std::vector<std::string> states;
    for (std::string line; std::getline(log, line);) {
        states.push_back(line.empty() ? "" : line.substr(line.size() - 1));
    }
    return states;
}

TEST_F(CommandLine, DisplaySwitchFromTheOptionsLineMissesTheStart) {
    write(two_entries("}}-l -d\n"));
    write_display_program(dir_);
    RunResult r = run({});
    EXPECT_EQ(r.out, header() + two_entries_listing(true, true));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(display_states(dir_), std::vector<std::string>{"-"});

    std::remove((dir_ + "/display.log").c_str());
    r = run({"-l", "-d"});
    EXPECT_EQ(r.out, header() + "}}-l -d\n" + two_entries_listing(true, true));
    EXPECT_EQ(display_states(dir_), (std::vector<std::string>{"+", "-"}));
}

// Entries that use every column of the tables.
zuk::Archive all_columns_archive() {
    zuk::Archive a;
    a.main.name = "SETUP.ZUK";
    a.main.comment = "Main comment\n";
    a.main.timestamp = zuk::dos_timestamp(2000, 2, 29, 13, 14, 16);

    zuk::Entry long_name = stored_entry("LONGFILENAME.TXT", "0123456789");
    long_name.header.timestamp = zuk::dos_timestamp(2000, 1, 2, 3, 4, 6);
    long_name.header.file_type = 1;
    long_name.header.comment = "About the long one\n";
    a.entries.push_back(long_name);

    zuk::Entry in_dir = stored_entry("DOCS\\README.TXT", "read me");
    in_dir.header.timestamp = zuk::dos_timestamp(1995, 3, 4, 12, 34, 56);
    in_dir.header.file_mode = 0x21;
    a.entries.push_back(in_dir);

    zuk::Entry garbled = stored_entry("SECRET.DAT", "hidden");
    garbled.password = "pw";
    garbled.header.timestamp = zuk::dos_timestamp(1999, 12, 31, 23, 59, 58);
    garbled.header.file_mode = 0x27;
    a.entries.push_back(garbled);

    zuk::Entry directory;
    directory.header.name = "DOCS";
    directory.header.file_type = 3;
    directory.header.file_mode = 0x10;
    directory.header.timestamp = zuk::dos_timestamp(2001, 6, 7, 8, 9, 10);
    a.entries.push_back(directory);

    zuk::Entry unix_entry = stored_entry("unix.sh", "#!/bin/sh\n");
    unix_entry.header.host_os = 2;
    unix_entry.header.file_mode = 0755;
    unix_entry.header.archiver_version = 6;
    unix_entry.header.timestamp = zuk::dos_timestamp(2010, 10, 10, 10, 10, 10);
    a.entries.push_back(unix_entry);

    // Compressed data larger than the original; the listing does not decode.
    zuk::Entry grown;
    grown.header.name = "GROWN.BIN";
    grown.header.method = 1;
    grown.header.host_os = 9;
    grown.content = zuk::Bytes(1000, 'g');
    grown.raw_data = zuk::Bytes(1003, 0x55);
    grown.header.timestamp = zuk::dos_timestamp(1980, 1, 1, 0, 0, 0);
    a.entries.push_back(grown);
    return a;
}

TEST_F(CommandLine, ListTableWithEveryColumn) {
    write(all_columns_archive());
    const std::string crc_long = hex8(zuk::crc32(bytes_of("0123456789")));
    const std::string crc_readme = hex8(zuk::crc32(bytes_of("read me")));
    const std::string crc_secret = hex8(zuk::crc32(bytes_of("hidden")));
    const std::string crc_unix = hex8(zuk::crc32(bytes_of("#!/bin/sh\n")));
    const std::string crc_grown = hex8(zuk::crc32(zuk::Bytes(1000, 'g')));
    const std::string expected =
        header("2000-02-29 13:14:16") + "Main comment\n" +
        "Filename       Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
        "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n"
        "LONGFILENAME.TXT\n"
        "                     10         10 1.000 00-01-02 03:04:06 " + crc_long + " A--W T 0 \n"
        "README.TXT            7          7 1.000 95-03-04 12:34:56 " + crc_readme + " A--R B+0 \n"
        "SECRET.DAT            6          6 1.000 99-12-31 23:59:58 " + crc_secret + " ASHR B 0G\n"
        "DOCS                  0          0 0.000 01-06-07 08:09:10 00000000 ---W D 0 \n"
        "unix.sh              10         10 1.000 10-10-10 10:10:10 " + crc_unix + "      B 0 \n"
        "GROWN.BIN          1000       1003 1.003 80-01-01 00:00:00 " + crc_grown + "      B 1 \n"
        "------------ ---------- ---------- -----\n"
        "     6 files       1033       1036 1.003\n";
    RunResult r = run({"-l"});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CommandLine, VerboseTableWithEveryColumn) {
    write(all_columns_archive());
    const std::string crc_long = hex8(zuk::crc32(bytes_of("0123456789")));
    const std::string crc_readme = hex8(zuk::crc32(bytes_of("read me")));
    const std::string crc_secret = hex8(zuk::crc32(bytes_of("hidden")));
    const std::string crc_unix = hex8(zuk::crc32(bytes_of("#!/bin/sh\n")));
    const std::string crc_grown = hex8(zuk::crc32(zuk::Bytes(1000, 'g')));
    const std::string expected =
        header("2000-02-29 13:14:16") + "Main comment\n" +
        "Pathname/Comment\n"
        "Rev Host OS    Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
        "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n"
        "LONGFILENAME.TXT\n"
        "About the long one\n"
        "11  MS-DOS           10         10 1.000 00-01-02 03:04:06 " + crc_long + " A--W T 0 \n"
        "DOCS\\README.TXT\n"
        "11  MS-DOS            7          7 1.000 95-03-04 12:34:56 " + crc_readme + " A--R B+0 \n"
        "SECRET.DAT  \n"
        "11  MS-DOS            6          6 1.000 99-12-31 23:59:58 " + crc_secret + " ASHR B 0G\n"
        "DOCS        \n"
        "11  MS-DOS            0          0 0.000 01-06-07 08:09:10 00000000 ---W D 0 \n"
        "unix.sh     \n"
        " 6  UNIX             10         10 1.000 10-10-10 10:10:10 " + crc_unix + "      B 0 \n"
        "GROWN.BIN   \n"
        "11  OS #9          1000       1003 1.003 80-01-01 00:00:00 " + crc_grown + "      B 1 \n"
        "------------ ---------- ---------- -----\n"
        "     6 files       1033       1036 1.003\n";
    RunResult r = run({"-v"});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exit_code, 0);

    // l wins over v.
    r = run({"-vl", "DOCS\\*.*"});
    EXPECT_EQ(r.out, header("2000-02-29 13:14:16") + "Main comment\n" +
                         "Filename       Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
                         "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n"
                         "README.TXT            7          7 1.000 95-03-04 12:34:56 " + crc_readme +
                         " A--R B+0 \n"
                         "------------ ---------- ---------- -----\n"
                         "     1 files          7          7 1.000\n");
}

}  // namespace
