// The test command seen from outside: the module started as a process with
// "-t" on archives written by our writer.  Each test compares the whole
// standard output and the exit code; that every entry's verdict is printed
// shows that the next header was read from where the entry's data ended.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/output_text.h"
#include "tests/support/fixtures.h"
#include "tests/support/stream_builder.h"
#include "tests/support/archive_builder.h"

namespace {

using test_support::printed;
using test_support::files_line;
using test_support::errors_line;

using test_support::RunResult;
using zuk::Bytes;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Text of many lines with repeats, so that the encoder finds matches.
Bytes text_of(std::size_t size, unsigned seed) {
    Bytes b;
    for (unsigned line = 0; b.size() < size; ++line) {
        std::string s = "line " + std::to_string(line * seed % 97) + " of the archive test data\n";
        b.insert(b.end(), s.begin(), s.end());
    }
    b.resize(size);
    return b;
}

zuk::Entry entry(const std::string& name, const Bytes& content, unsigned method = 0,
                 const std::string& password = "") {
    zuk::Entry e;
    e.header.name = name;
    e.header.method = static_cast<std::uint8_t>(method);
    e.header.garble_modifier = 0x3C;
    e.content = content;
    e.password = password;
    return e;
}

// A compressed entry whose data is `stream` as given (garbled with the
// password when there is one): the header carries `content`'s size and CRC.
zuk::Entry raw_entry(const std::string& name, Bytes stream, std::size_t original_size,
                     const std::string& password = "") {
    zuk::Entry e = entry(name, Bytes(original_size, 'x'), 1, password);
    zuk::garble(stream, password, e.header.garble_modifier);
    e.raw_data = stream;
    return e;
}

// A block header whose literal/length lengths are incomplete: "Bad file data".
Bytes bad_lengths_stream() {
    test_support::StreamBuilder sb;
    sb.raw(10, 16);
    sb.small_lengths(5, test_support::flat_precode_lengths(), 3, 0);
    sb.use_precode(test_support::flat_precode_lengths());
    sb.raw(2, 9);
    sb.precode_symbol(3);  // a code of length 1 ...
    sb.precode_symbol(4);  // ... and one of length 2: a quarter is missing
    sb.raw(0, 16);
    return sb.finish();
}

// The lines of one tested entry, progress indicator off (-i).
std::string tested(const std::string& name, long size, const char* verdict = "OK   \n") {
    return "Testing " + name + "\n" + printed("%10ld bytes, ", size) + verdict;
}

std::string percent(int value) { return printed("%4d%%\b\b\b\b\b", value); }

class TestCommand : public testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir("test-command"); }
    void TearDown() override {
        if (!HasFailure()) test_support::remove_tree(dir_);
    }

    void write(const std::vector<zuk::Entry>& entries) {
        zuk::Archive a;
        a.main.name = "SETUP.ZUK";
        a.entries = entries;
        sfx_ = test_support::write_mz_sfx(dir_, zuk::archive_bytes(a));
    }
    RunResult run(const std::vector<std::string>& args) { return test_support::run_sfx(sfx_, args, dir_); }
    std::string header() const { return test_support::run_header(sfx_, "SETUP.EXE"); }

    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
            names.insert(e.path().string() + " " + std::to_string(e.is_regular_file() ? e.file_size() : 0));
        return names;
    }

    std::string dir_;
    std::string sfx_;
};

// Stored, compressed with every method number, garbled with a password of
// three bytes (which repeats across the data), empty, larger than one window,
// and a directory whose header announces data it does not have: each entry's
// verdict shows the next header was read from the right place.
TEST_F(TestCommand, EveryKindOfEntryPassesInOneRun) {
    zuk::Entry directory;
    directory.header.name = "DOCS";
    directory.header.file_type = 3;
    directory.header.original_size = 4321;
    directory.header.compressed_size = 50;  // neither read nor skipped
    directory.header.file_crc = 0;

    zuk::Entry skewed = entry("SKEWED.BIN", text_of(70000, 7), 1);
    skewed.encoder.skewed_codes = true;
    skewed.encoder.block_symbols = 3000;

    write({
        entry("STORED.TXT", bytes_of("plain stored data")),
        entry("EMPTY.TXT", {}),
        entry("BIG.TXT", text_of(60000, 3)),
        directory,
        entry("PACKED.TXT", text_of(100000, 5), 1),
        skewed,
        entry("METHOD2.TXT", text_of(30000, 11), 2),
        entry("METHOD4.TXT", text_of(3000, 13), 4),
        entry("SECRET.TXT", bytes_of("stored and garbled, abcdefghijklmnopqrstuvwxyz"), 0, "PaS"),
        entry("SECRET.BIN", text_of(40000, 17), 1, "PaS"),
        entry("LAST.TXT", bytes_of("after all the others")),
    });
    std::set<std::string> before = files();
    RunResult r = run({"-t", "-i", "-gPaS"});
    EXPECT_EQ(r.out, header() + tested("STORED.TXT", 17) + tested("EMPTY.TXT", 0) + tested("BIG.TXT", 60000) +
                         tested("DOCS", 4321) + tested("PACKED.TXT", 100000) + tested("SKEWED.BIN", 70000) +
                         tested("METHOD2.TXT", 30000) + tested("METHOD4.TXT", 3000) +
                         tested("SECRET.TXT", 46) + tested("SECRET.BIN", 40000) + tested("LAST.TXT", 20) +
                         files_line(11));
    EXPECT_EQ(r.exit_code, 0);
    // Testing writes nothing.
    EXPECT_EQ(files(), before);
}

// Without -g a garbled entry is refused and skipped, is not counted, and is
// no error; with a wrong password a stored one fails its CRC.
TEST_F(TestCommand, GarbledEntriesWithoutOrWithAWrongPassword) {
    write({
        entry("A.TXT", bytes_of("first")),
        entry("SECRET.TXT", bytes_of("stored secret"), 0, "abc"),
        entry("SECRET.BIN", text_of(5000, 3), 1, "abc"),
        entry("B.TXT", bytes_of("second")),
    });
    RunResult r = run({"-t", "-i"});
    EXPECT_EQ(r.out, header() + tested("A.TXT", 5) + "File is encrypted, Skipped SECRET.TXT\n" +
                         "File is encrypted, Skipped SECRET.BIN\n" + tested("B.TXT", 6) + files_line(2));
    EXPECT_EQ(r.exit_code, 0);

    r = run({"-t", "-i", "-gabd", "*.TXT"});
    EXPECT_EQ(r.out, header() + tested("A.TXT", 5) + tested("SECRET.TXT", 13, "Data error!\n") +
                         tested("B.TXT", 6) + files_line(3) + errors_line(1));
    EXPECT_EQ(r.exit_code, 1);
}

// A CRC mismatch is an error of its entry only: the run goes on.
TEST_F(TestCommand, DataErrorsAreCountedAndTheRunGoesOn) {
    zuk::Entry stored = entry("BAD.TXT", bytes_of("damaged"));
    stored.header.file_crc = 0x12345678;
    zuk::Entry packed = entry("BAD.BIN", text_of(40000, 5), 1);
    packed.header.file_crc = 0;
    write({stored, entry("GOOD.TXT", bytes_of("fine")), packed});
    RunResult r = run({"-t", "-i"});
    EXPECT_EQ(r.out, header() + tested("BAD.TXT", 7, "Data error!\n") + tested("GOOD.TXT", 4) +
                         tested("BAD.BIN", 40000, "Data error!\n") + files_line(3) + errors_line(2));
    EXPECT_EQ(r.exit_code, 1);
}

// Lengths that describe no code end the run; for a garbled entry only after
// a wait of five seconds (which makes guessing passwords slow).
TEST_F(TestCommand, BadLengthsEndTheRunWithBadFileData) {
    for (const std::string password : {"", "PW!"}) {
        write({entry("A.TXT", bytes_of("first")), raw_entry("BROKEN.BIN", bad_lengths_stream(), 100, password),
               entry("B.TXT", bytes_of("never reached"))});
        std::vector<std::string> args = {"-t", "-i"};
        if (!password.empty()) args.push_back("-g" + password);
        RunResult r = run(args);
        EXPECT_EQ(r.out, header() + tested("A.TXT", 5) + "Testing BROKEN.BIN\n" + printed("%10ld bytes, ", 100) +
                             "\nBad file data\n")
            << password;
        EXPECT_EQ(r.exit_code, 1);
    }
}

// Compressed data whose symbols need bits past the entry's bytes is
// damaged: the entry gets "Data error!" whatever its CRC, and the run goes
// on at the next header, where all its bytes have brought the stream.  The
// first is a header of no data that claims 2 GiB (the supplied zero bits
// would make every symbol a zero byte of no bits), with the CRC of no
// bytes; the second a stream cut short by two bytes.
TEST_F(TestCommand, DataThatRunsOutIsADataErrorAndTheRunGoesOn) {
    zuk::Entry huge;
    huge.header.name = "HUGE.BIN";
    huge.header.method = 1;
    huge.header.original_size = 0x7FFFFFFF;
    huge.raw_data = Bytes();
    zuk::Entry cut = entry("CUT.TXT", text_of(20000, 3), 1);
    Bytes stream = zuk::entry_data(cut);
    stream.resize(stream.size() - 2);
    cut.raw_data = stream;
    write({entry("A.TXT", bytes_of("first")), huge, cut, entry("LAST.TXT", bytes_of("after them"))});

    RunResult r = run({"-t", "-i"});
    EXPECT_EQ(r.out, header() + tested("A.TXT", 5) + tested("HUGE.BIN", 0x7FFFFFFF, "Data error!\n") +
                         tested("CUT.TXT", 20000, "Data error!\n") + tested("LAST.TXT", 10) + files_line(4) +
                         errors_line(2));
    EXPECT_EQ(r.exit_code, 1);

    // Extracted, the damaged files keep what was decoded, as a data error's
    // file does.
    r = run({"-x", "-y", "-i"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(std::filesystem::file_size(dir_ + "/HUGE.BIN"), 0u);
    EXPECT_LT(std::filesystem::file_size(dir_ + "/CUT.TXT"), 20000u);
    EXPECT_EQ(zuk::read_file(dir_ + "/LAST.TXT"), bytes_of("after them"));
}

// Stored data that ends before its announced size cannot be copied.
TEST_F(TestCommand, StoredDataCutShortEndsTheRun) {
    zuk::Entry cut = entry("CUT.TXT", bytes_of("only this much"));
    cut.header.compressed_size = 5000;
    zuk::Archive a;
    a.main.name = "SETUP.ZUK";
    a.entries = {entry("A.TXT", bytes_of("first")), cut};
    a.end_marker = false;
    sfx_ = test_support::write_mz_sfx(dir_, zuk::archive_bytes(a));
    RunResult r = run({"-t", "-i"});
    EXPECT_EQ(r.out, header() + tested("A.TXT", 5) + "Testing CUT.TXT\n" + printed("%10ld bytes, ", 14) +
                         "\nCan't read file!  Damaged file?\n");
    EXPECT_EQ(r.exit_code, 1);
}

// The percentage: 0 at the start, one report per stored chunk or decoded
// window, and the total at the end, each overwritten by the next and
// finally by the verdict.  A directory shows none.
TEST_F(TestCommand, ProgressPercentages) {
    zuk::Entry directory;
    directory.header.name = "DIR";
    directory.header.file_type = 3;
    // Literals only, so that the window fills at exactly 26624 bytes (a
    // flush inside a match would report the whole match).
    zuk::Entry packed = entry("PACKED.BIN", text_of(30000, 3), 1);
    packed.encoder.literals_only = true;
    write({entry("STORED.BIN", text_of(30000, 3)), packed,
           entry("WINDOW.BIN", text_of(26624, 5), 1), entry("EMPTY.BIN", {}), directory});
    RunResult r = run({"-t"});
    auto line = [](const std::string& name, long size, const std::string& progress) {
        return "Testing " + name + "\n" + printed("%10ld bytes, ", size) + progress + "OK   \n";
    };
    EXPECT_EQ(r.out, header() + line("STORED.BIN", 30000, percent(0) + percent(88) + percent(100) + percent(100)) +
                         line("PACKED.BIN", 30000, percent(0) + percent(88) + percent(100)) +
                         line("WINDOW.BIN", 26624, percent(0) + percent(100) + percent(100)) +
                         line("EMPTY.BIN", 0, percent(0) + percent(0)) + line("DIR", 0, "") + files_line(5));
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
