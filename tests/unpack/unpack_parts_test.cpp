// The parts of devade-unpack that decide from values alone: names, patterns,
// listing figures, the progress text, the command line and the locator's
// rules, each on a table of cases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "unpack/archive_locator.h"
#include "unpack/command_line.h"
#include "unpack/listing.h"
#include "unpack/patterns.h"
#include "unpack/progress_bar.h"
#include "unpack/stored_names.h"
#include "tests/support/archive_builder.h"

namespace {

using namespace unpack;

// A valid multi-byte character passes whole, while each refused byte becomes its own \xHH with
// upper-case digits, so U+009B comes out as two escapes. A few literals are split in two, as in
// "raw\x9B" "2J", because a C++ hex escape would take the following 2 as another digit.
TEST(UnpackNames, PrintableKeepsUtf8AndEscapesControlsAndInvalidBytes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"docs/a.txt", "docs/a.txt"},
        {"caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt", "caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt"},
        {"a\x1B[2Kb", "a\\x1B[2Kb"},
        {"line\nfeed", "line\\x0Afeed"},
        {"del\x7F", "del\\x7F"},
        {"c1\xC2\x9B", "c1\\xC2\\x9B"},              // U+009B, a C1 control
        {"latin1 \xE9t\xE9", "latin1 \\xE9t\\xE9"},  // not UTF-8
        {"over\xC0\xAF", "over\\xC0\\xAF"},           // an overlong "/"
        {"cut\xE6\x97", "cut\\xE6\\x97"},             // a sequence cut short
        {"sur\xED\xA0\x80", "sur\\xED\\xA0\\x80"},    // a surrogate
        {"raw\x9B" "2J", "raw\\x9B2J"},              // an 8-bit CSI, not UTF-8
        {"\xC3\x9B\xC3\x89", "\xC3\x9B\xC3\x89"},        // letters whose bytes look like C1
        {"v\rFAKE", "v\\x0DFAKE"},                   // a carriage return on its own
        {"\xE2\x80\xAEtxt.exe", "\\xE2\\x80\\xAEtxt.exe"},  // right-to-left override
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
         "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"},  // embeddings, pop
        {"\xE2\x81\xA6\xE2\x81\xA9", "\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},  // isolates
        {"\xE2\x80\xA9\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x81\xAA"},  // their neighbours pass
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
    // With true as the second argument a line feed stays as it is; by default the table above
    // expects it as \x0A.
    EXPECT_EQ(printable("two\nlines", true), "two\nlines");
    // A tail of a shown text starts at a character, never inside one.
    EXPECT_EQ(cli::display_tail("ab\xC3\x9B" "cd", 4), "\xC3\x9B" "cd");
    // The limit counts bytes. The last three bytes would start at 9B, in the middle of the
    // two-byte character, so that byte is dropped too and two remain; with a limit of four the
    // tail starts exactly at C3.
    EXPECT_EQ(cli::display_tail("ab\xC3\x9B" "cd", 3), "cd");
    EXPECT_EQ(cli::display_tail("abc", 5), "abc");
    // Two escapings follow each other: the control byte first turns into the visible text \x01,
    // then JSON doubles the backslash of that text. The quote needs the JSON escape alone.
    EXPECT_EQ(json_string("a\"b\x01"), "\"a\\\"b\\\\x01\"");
    // Here the line feed is let through the first step, so JSON writes it as its own \n escape.
    EXPECT_EQ(json_string("x\ny", true), "\"x\\ny\"");
}

// Both separators split a name, and empty parts and "." parts vanish, so a name made of nothing
// else counts as empty. Only a part that is exactly ".." is refused, which is why "a..b" passes. A
// colon means a drive only as the second character of the whole name: "ab:c" has it third, and
// "x:y" is a later part.
TEST(UnpackNames, OutputPartsStayBelowTheDirectory) {
    const struct {
        std::string stored;
        NameFault fault;
        std::vector<std::string> parts;
    } cases[] = {
        {"README.TXT", NameFault::none, {"README.TXT"}},
        {"DOCS\\SUB\\A.TXT", NameFault::none, {"DOCS", "SUB", "A.TXT"}},
        {"docs/sub/a.txt", NameFault::none, {"docs", "sub", "a.txt"}},
        {".\\a\\\\b\\.", NameFault::none, {"a", "b"}},
        {"a..b\\..c", NameFault::none, {"a..b", "..c"}},
        {"", NameFault::empty, {}},
        {".\\.", NameFault::empty, {}},
        {"\\etc\\passwd", NameFault::absolute, {}},
        {"/etc/passwd", NameFault::absolute, {}},
        {"C:\\AUTOEXEC.BAT", NameFault::drive, {}},
        {"c:x", NameFault::drive, {}},
        {"1:x", NameFault::drive, {}},  // any first character, as the module reads a drive
        {"::x", NameFault::drive, {}},
        {"a\\B::Hooks::EndOfScope.3pm.gz", NameFault::none, {"a", "B::Hooks::EndOfScope.3pm.gz"}},
        {"ab:c\\x:y", NameFault::none, {"ab:c", "x:y"}},
        {"..\\x", NameFault::parent, {}},
        {"a\\..\\..\\x", NameFault::parent, {}},
        {"a/..", NameFault::parent, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> parts;
        EXPECT_EQ(output_parts(c.stored, parts), c.fault) << c.stored;
        // Parts are compared for accepted names only; what a refused name leaves in the vector is
        // not fixed by this test.
        if (c.fault == NameFault::none) {
            EXPECT_EQ(parts, c.parts) << c.stored;
        }
    }
    EXPECT_EQ(slash_path("A\\B/C"), "A/B/C");
}

// A pattern has to cover the whole path or a leading part of it that ends at a "/". So "docs"
// selects "docs/a.txt", but in "docsx/a.txt" the match would end in the middle of a name. A
// backslash makes the next character literal.
TEST(UnpackPatterns, MatchAsTarDoes) {
    const struct {
        std::string pattern, path;
        bool selects;
    } cases[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", "docs/a.txt", true},       // "*" crosses "/"
        {"*", ".hidden", true},              // and a leading dot
        {"a*", "a.b.c", true},               // and dots
        {"docs", "docs/a.txt", true},        // a directory brings what is below it
        {"do*", "docs/sub/a.txt", true},
        {"docs", "docsx/a.txt", false},
        {"docs/*.txt", "docs/a.txt", true},
        {"docs/*.txt", "other/a.txt", false},
        {"README*", "readme.txt", false},    // case counts
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"[ab].txt", "b.txt", true},
        {"[!ab].txt", "b.txt", false},
        {"\\*.txt", "*.txt", true},
        {"\\*.txt", "a.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pattern_selects(c.pattern, c.path), c.selects) << c.pattern << " " << c.path;
}

TEST(UnpackPatterns, NormalisedAndCountedPerPattern) {
    // The leading "./" and the trailing "/" have to go before matching, or the first pattern could
    // not select "docs/a.txt".
    Patterns p({"./docs/", "*.bat", "missing*"});
    EXPECT_TRUE(p.select("docs/a.txt"));
    EXPECT_TRUE(p.select("run.bat"));
    EXPECT_FALSE(p.select("other"));
    // select() records which patterns have matched, so unused() means something only after the
    // paths have been offered; asked earlier, it would have no match to go by.
    EXPECT_EQ(p.unused(), std::vector<std::string>{"missing*"});
    // An empty list means no restriction: everything is selected and there is no pattern to
    // report.
    Patterns none({});
    EXPECT_TRUE(none.select("anything"));
    EXPECT_TRUE(none.unused().empty());
}

TEST(UnpackListing, RatioTypeHostAndTime) {
    // The first figure is divided by the second and shown with three decimals: 400 / 900 gives
    // 0.444. A zero second figure, as in the next line, must give text and not a division by zero.
    EXPECT_EQ(ratio_text(400, 900), "0.444");
    EXPECT_EQ(ratio_text(0, 0), "0.000");
    EXPECT_EQ(ratio_text(1003, 1000), "1.003");
    EXPECT_EQ(ratio_text(100000, 1), "100000.000");  // no 16-bit wrap
    EXPECT_EQ(host_text(2), "UNIX");
    // A host number without a name is shown as the number itself, as is an unknown file type
    // further down.
    EXPECT_EQ(host_text(7), "OS #7");
    ZukHeader h;
    UnixFacts none;
    h.file_type = 3;
    EXPECT_EQ(entry_type_text(h, none), "dir");
    h.file_type = 1;
    EXPECT_EQ(entry_type_text(h, none), "text");
    h.file_type = 5;
    EXPECT_EQ(entry_type_text(h, none), "type 5");
    // The MS-DOS packing: years since 1980 from bit 25, month from 21, day from 16, hour from 11,
    // minute from 5, and seconds in steps of two. So 15 stands for 1995 and 28 for 56 seconds.
    h.timestamp = (15u << 25) | (3u << 21) | (4u << 16) | (12u << 11) | (34u << 5) | 28u;
    EXPECT_EQ(entry_time_text(h, none), "1995-03-04 12:34:56");
    UnixFacts link;
    link.present = true;
    link.kind = EntryKind::symlink;
    // The header still says type 5 here, so "link" shows that Unix facts, when present, win over
    // the header's type.
    EXPECT_EQ(entry_type_text(h, link), "link");
}

TEST(UnpackProgress, TextShowsDoneTotalRateAndTimeLeft) {
    // 64 MiB in 2 seconds is 32 MiB/s; the 192 MiB still to come take 6 seconds at that rate,
    // hence "0:06 left". The last argument is the width that the text may not exceed.
    const std::string t = progress_text(64ull << 20, 256ull << 20, 2.0, 100);
    EXPECT_NE(t.find(" 25%"), std::string::npos) << t;
    EXPECT_NE(t.find("64.0 MiB of 256.0 MiB"), std::string::npos) << t;
    EXPECT_NE(t.find("32.0 MiB/s"), std::string::npos) << t;
    EXPECT_NE(t.find("0:06 left"), std::string::npos) << t;
    EXPECT_EQ(t[0], '[');
    EXPECT_LE(t.size(), 100u);
    // Standard input: no total, so no bar, no percentage, no time left.
    const std::string s = progress_text(3ull << 20, 0, 1.0, 100);
    EXPECT_EQ(s, "3.0 MiB  3.0 MiB/s");
    // In a narrow width the text still has to fit, even though a known total gives it more to
    // show.
    EXPECT_LE(progress_text(1, 2, 1.0, 20).size(), 20u);
}

// Builds an argv as main() gets it: program name first, null pointer last and not counted. The
// name must be inserted before any pointer is taken, since the insertion moves the strings that
// the pointers refer to.
Options parse(std::vector<std::string> args) {
    args.insert(args.begin(), "devade-unpack");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(args.size()), argv.data());
}

TEST(UnpackCommandLine, OptionsPatternsAndRefusals) {
    // The first word that is no option is the archive and the later ones are patterns, in the
    // order given.
    Options o = parse({"-l", "-v", "setup", "docs/*", "*.bat"});
    EXPECT_EQ(o.mode, Mode::list);
    EXPECT_TRUE(o.verbose);
    EXPECT_EQ(o.archive, "setup");
    EXPECT_EQ(o.patterns, (std::vector<std::string>{"docs/*", "*.bat"}));
    // Options are still taken after the archive name, and with no mode option the mode is extract.
    o = parse({"setup", "-C", "out", "--overwrite=older", "--password-file", "pw"});
    EXPECT_EQ(o.mode, Mode::extract);
    EXPECT_EQ(o.directory, "out");
    EXPECT_EQ(o.overwrite, Overwrite::older);
    EXPECT_EQ(o.password_file, "pw");
    // After "--" a leading dash no longer marks an option; a lone "-" is an archive name even
    // without it.
    o = parse({"--", "-odd-name"});
    EXPECT_EQ(o.archive, "-odd-name");
    EXPECT_EQ(parse({"-"}).archive, "-");

    const std::vector<std::vector<std::string>> refused = {
        {},                                   // no archive
        {"-Z", "setup"},                      // unknown option
        {"--frobnicate", "setup"},
        {"-C"},                               // missing value
        {"-l", "-t", "setup"},                // two modes
        {"--json", "setup"},                  // JSON without a listing
        {"--overwrite=sometimes", "setup"},
        {"-t", "-C", "out", "setup"},
        {"-l", "-n", "setup"},
        {"--password-file=-", "-"},           // both from standard input
        {"-gSECRET", "setup"},                // no password on the command line
        {"setup", ""},                        // an empty pattern
    };
    // The empty command line has no args[0], so the message must not index it.
    for (const auto& args : refused) EXPECT_THROW(parse(args), UsageError) << (args.empty() ? "" : args[0]);
}

// The options tar users know, as the parser takes them.
TEST(UnpackCommandLine, TarStyleOptions) {
    // Repeated excludes add up in order, whether the value follows "=" or is the next word, and
    // they stay apart from the patterns.
    Options o = parse({"-O", "--exclude=*.bak", "--exclude", "tmp", "setup", "docs"});
    EXPECT_TRUE(o.to_stdout);
    EXPECT_FALSE(o.force_stdout);
    EXPECT_EQ(o.excludes, (std::vector<std::string>{"*.bak", "tmp"}));
    EXPECT_EQ(o.patterns, std::vector<std::string>{"docs"});
    EXPECT_TRUE(parse({"--to-stdout", "--force-stdout", "setup"}).force_stdout);
    EXPECT_EQ(parse({"--strip-components=2", "setup"}).strip_components, 2u);
    EXPECT_EQ(parse({"--strip-components", "0", "setup"}).strip_components, 0u);
    // A bare --overwrite takes no value: the next word is the archive.
    o = parse({"--overwrite", "always"});
    EXPECT_EQ(o.overwrite, Overwrite::always);
    // This check tells the two readings apart: had the option swallowed the word, the policy would
    // be the same but no archive would be left.
    EXPECT_EQ(o.archive, "always");
    EXPECT_EQ(parse({"-k", "setup"}).overwrite, Overwrite::never);
    EXPECT_EQ(parse({"--keep-old-files", "setup"}).overwrite, Overwrite::never);
    // Records that a policy was named on the command line, which the policy value alone cannot
    // tell from a default.
    EXPECT_TRUE(parse({"-k", "setup"}).overwrite_given);
}

// --- The locator's rules, on files of known layout -------------------------

class UnpackLocator : public testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir("unpack-locator"); }
    void TearDown() override { test_support::remove_tree(dir_); }

    // Writes the bytes to a file of their own and runs the locator on it. The stream is a
    // temporary, so it is flushed and closed at the end of its statement, before InputFile opens
    // the path.
    Located locate(const zuk::Bytes& bytes) {
        const std::string path = dir_ + "/f" + std::to_string(count_++);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        InputFile in(path);
        return locate_archive(in);
    }

    static zuk::Bytes archive() {
        zuk::Archive a;
        zuk::Entry e;
        e.header.name = "A.TXT";
        e.content = {'a'};
        a.entries.push_back(e);
        return zuk::archive_bytes(a);
    }

    // An MZ stub saying its image ends at `image_end`, `gap` bytes of
    // filler, then the archive.
    static zuk::Bytes behind_mz(std::uint32_t image_end, std::size_t gap, std::uint32_t stub_size) {
        // The archive ends up at stub_size + gap, whatever image_end claims, so a case can set the
        // stated and the real position apart.
        zuk::Bytes b = zuk::mz_stub(image_end);
        b.resize(stub_size, 0);
        // The filler holds neither 0x60 nor 0xEA, so it cannot form an archive id of its own.
        b.insert(b.end(), gap, 0x11);
        const zuk::Bytes a = archive();
        b.insert(b.end(), a.begin(), a.end());
        return b;
    }

    std::string dir_;
    int count_ = 0;
};

// The gaps are chosen to put the id on either side of the limit: 512 + 29487 is 29999, the last
// offset the scan accepts. From an image end of 30000 on nothing is searched, so a single byte of
// gap already hides the archive.
TEST_F(UnpackLocator, ScanLimitAndImageEndAsTheModuleHasThem) {
    const struct {
        const char* what;
        std::uint32_t image_end, stub_size;
        std::size_t gap;
        LocateFault fault;
        std::uint64_t start;
    } cases[] = {
        {"right behind the image", 512, 512, 0, LocateFault::none, 512},
        {"bytes between image and archive", 512, 512, 100, LocateFault::none, 612},
        {"id at 29999 is still found", 512, 512, 29999 - 512, LocateFault::none, 29999},
        {"id at 30000 is not", 512, 512, 30000 - 512, LocateFault::not_archive, 0},
        {"image end at 30000: no scan, read right there", 30000, 30000, 0, LocateFault::none, 30000},
        {"image end at 30000 and a gap: not found", 30000, 30000, 1, LocateFault::not_archive, 0},
    };
    for (const auto& c : cases) {
        const Located l = locate(behind_mz(c.image_end, c.gap, c.stub_size));
        EXPECT_EQ(l.fault, c.fault) << c.what;
        // Container and start are checked for found archives only; the 0 in the other rows is a
        // filler.
        if (c.fault == LocateFault::none) {
            EXPECT_EQ(l.container, Container::mz) << c.what;
            EXPECT_EQ(l.archive_start, c.start) << c.what;
        }
    }
}

TEST_F(UnpackLocator, FalseIdsAreSkippedAndBareArchivesFound) {
    // 0x60 0xEA with a size above 2600, then one with a wrong CRC, then the
    // archive: the scan passes both.
    zuk::Bytes b = zuk::mz_stub(512);
    // The size is little-endian: 29 0A is 2601, one above the limit. The second id has size 1, so
    // one header byte 00 follows and then the four CRC bytes.
    const zuk::Bytes false_ids = {0x60, 0xEA, 0x29, 0x0A, 0x60, 0xEA, 0x01, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78};
    b.insert(b.end(), false_ids.begin(), false_ids.end());
    const zuk::Bytes a = archive();
    b.insert(b.end(), a.begin(), a.end());
    Located l = locate(b);
    ASSERT_EQ(l.fault, LocateFault::none);
    // 512 + 13 = 525. The scan has to go on close behind a false id; skipping the 2601 bytes the
    // first one claims would jump over the real start.
    EXPECT_EQ(l.archive_start, 512 + false_ids.size());

    l = locate(a);
    EXPECT_EQ(l.fault, LocateFault::none);
    EXPECT_EQ(l.container, Container::bare);
    EXPECT_EQ(l.archive_start, 0u);

    // Input shorter than an id with its size must end in a fault as well, just like a longer file
    // without any id.
    EXPECT_EQ(locate({'h', 'i'}).fault, LocateFault::not_archive);
    EXPECT_EQ(locate(zuk::Bytes(5000, 'x')).fault, LocateFault::not_archive);
}

}  // namespace
