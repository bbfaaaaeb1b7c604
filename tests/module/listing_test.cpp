// The l and v tables and the time stamp, ratio and attribute texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "archive/header.h"
#include "commands/listing.h"
#include "platform/console.h"
#include "state/options.h"
#include "state/run_state.h"

namespace {

constexpr std::uint32_t stamp(unsigned year, unsigned month, unsigned day, unsigned hour,
                              unsigned minute, unsigned second) {
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) |
           (second / 2);
}

// The README.TXT entry: binary, MS-DOS, 900 bytes packed into 400.
void set_readme_entry() {
    std::memset(&CurrentHeader, 0, sizeof CurrentHeader);
    std::strcpy(CurrentHeader.name, "README.TXT");
    CurrentHeader.name_part = CurrentHeader.name;
    CurrentHeader.archiver_version = 11;
    CurrentHeader.host_os = 0;
    CurrentHeader.method = 1;
    CurrentHeader.file_type = 0;
    CurrentHeader.timestamp = stamp(1995, 3, 4, 12, 34, 56);
    CurrentHeader.original_size = 900;
    CurrentHeader.compressed_size = 400;
    CurrentHeader.file_crc = 0x1A2B3C4D;
    CurrentHeader.file_mode = 0x20;
}

void set_name(const char* name, unsigned file_spec_position) {
    std::snprintf(CurrentHeader.name, sizeof CurrentHeader.name, "%s", name);
    CurrentHeader.file_spec_position = static_cast<std::uint16_t>(file_spec_position);
    CurrentHeader.name_part = CurrentHeader.name + file_spec_position;
}

void start_listing(bool verbose, bool show_ansi = false) {
    Options.verbose = verbose;
    Options.show_ansi = show_ansi;
    file_count = 0;
    total_original = 0;
    total_compressed = 0;
}

// One list_entry call as the run makes it, output captured.
std::string listed() {
    testing::internal::CaptureStdout();
    list_entry();
    con_flush();
    ++file_count;
    return testing::internal::GetCapturedStdout();
}

std::string totals() {
    testing::internal::CaptureStdout();
    list_totals();
    con_flush();
    return testing::internal::GetCapturedStdout();
}

const char L_HEADINGS[] =
    "Filename       Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
    "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n";
const char V_HEADINGS[] =
    "Pathname/Comment\n"
    "Rev Host OS    Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
    "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n";

TEST(ComputeRatio, RoundedThousandths) {
    const struct {
        std::int32_t a, b;
        std::uint16_t expected;
    } cases[] = {
        {400, 900, 444},
        {1, 3, 333},
        {2, 3, 667},
        {1000, 1000, 1000},
        {1003, 1000, 1003},
        {300000000, 400000000, 750},  // the denominator is divided instead
        {0, 0, 0},
        {5, 0, 0},
        {0, 7, 0},
        {INT32_MAX, INT32_MAX, 1000},
        {2147483, 2000000, 1074},     // the sum needs the halving step
        {INT32_MAX, 1, 0},            // the denominator is divided down to 0
        {65, 1, 65000},
        // The low 16 bits of quotients that do not fit.
        {66, 1, 464},
        {2147483, 20000, 41838},
        // Values a 32-bit machine gives for negative sizes; none may overflow.
        {-5, 1, 60536},
        {-1, -1, 1001},
        {INT32_MIN, 1, 0},
        {INT32_MIN, -1, 1},
        {INT32_MIN, INT32_MIN, 0},
        {INT32_MAX, INT32_MIN, 64537},
        {1, INT32_MIN, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compute_ratio(c.a, c.b), c.expected) << c.a << " / " << c.b;
    }
}

TEST(FormatTimestamp, FieldsAsStored) {
    const struct {
        std::uint32_t stamp;
        const char* expected;
    } cases[] = {
        {stamp(1995, 3, 4, 12, 34, 56), "1995-03-04 12:34:56"},
        {stamp(2000, 1, 1, 0, 0, 0), "2000-01-01 00:00:00"},
        {0, "1980-00-00 00:00:00"},
        {0xFFFFFFFFu, "2107-15-31 31:63:62"},  // no range checks
    };
    for (const auto& c : cases) {
        char text[32];
        std::memset(text, 'z', sizeof text);
        format_timestamp(text, c.stamp);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST(FormatAttributes, Letters) {
    const struct {
        unsigned attributes;
        const char* expected;
    } cases[] = {
        {0x00, "---W"}, {0x20, "A--W"}, {0x21, "A--R"}, {0x04, "-S-W"},
        {0x02, "--HW"}, {0x27, "ASHR"}, {0x18, "---W"}, {0xFF, "ASHR"},
    };
    for (const auto& c : cases) {
        char text[8];
        std::memset(text, 'z', sizeof text);
        format_attributes(text, c.attributes);
        EXPECT_STREQ(text, c.expected) << c.attributes;
    }
}

TEST(ListEntry, ShortListingOfTheReadmeEntry) {
    start_listing(false);
    set_readme_entry();
    std::string expected = std::string(L_HEADINGS) +
        "README.TXT          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n";
    EXPECT_EQ(listed(), expected);
    // Headings come only before the first line.
    EXPECT_EQ(listed(),
              "README.TXT          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n");
    EXPECT_EQ(totals(),
              "------------ ---------- ---------- -----\n"
              "     2 files       1800        800 0.444\n");
}

TEST(ListEntry, ShortListingColumns) {
    struct Case {
        const char* label;
        void (*change)();
        const char* line;
    };
    const Case cases[] = {
        {"twelve characters stay on the line", [] { set_name("ABCDEFGH.TXT", 0); },
         "ABCDEFGH.TXT        900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"thirteen characters get a line of their own", [] { set_name("ABCDEFGHI.TXT", 0); },
         "ABCDEFGHI.TXT\n"
         "                    900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"path entry shows only its name part and +", [] { set_name("DOCS\\README.TXT", 5); },
         "README.TXT          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B+1 \n"},
        {"the P column follows the header field", [] { set_name("DOCS\\README.TXT", 0); },
         "DOCS\\README.TXT\n"
         "                    900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"a position read as negative is no path",
         [] {
             set_name("README.TXT", 0);
             CurrentHeader.file_spec_position = 0x8000;
         },
         "README.TXT          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"garbled text entry, stored",
         [] {
             CurrentHeader.garbled = 1;
             CurrentHeader.file_type = 1;
             CurrentHeader.method = 0;
         },
         "README.TXT          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W T 0G\n"},
        {"directory", [] { CurrentHeader.file_type = 3; },
         "README.TXT          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W D 1 \n"},
        {"type 2 shows D", [] { CurrentHeader.file_type = 2; },
         "README.TXT          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W D 1 \n"},
        {"type 5 shows D", [] { CurrentHeader.file_type = 5; },
         "README.TXT          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W D 1 \n"},
        {"UNIX entry has no attributes",
         [] {
             CurrentHeader.host_os = 2;
             CurrentHeader.file_mode = 0x81A4;
         },
         "README.TXT          900        400 0.444 95-03-04 12:34:56 1A2B3C4D      B 1 \n"},
        {"year 2000 shows as 00", [] { CurrentHeader.timestamp = stamp(2000, 12, 31, 23, 59, 58); },
         "README.TXT          900        400 0.444 00-12-31 23:59:58 1A2B3C4D A--W B 1 \n"},
        {"ratio above one",
         [] {
             CurrentHeader.original_size = 1000;
             CurrentHeader.compressed_size = 1003;
         },
         "README.TXT         1000       1003 1.003 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"empty file", [] { CurrentHeader.original_size = CurrentHeader.compressed_size = 0; },
         "README.TXT            0          0 0.000 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"read-only hidden system", [] { CurrentHeader.file_mode = 0x07; },
         "README.TXT          900        400 0.444 95-03-04 12:34:56 1A2B3C4D -SHR B 1 \n"},
        {"crc with leading zeros and a large method",
         [] {
             CurrentHeader.file_crc = 0xABC;
             CurrentHeader.method = 4;
         },
         "README.TXT          900        400 0.444 95-03-04 12:34:56 00000ABC A--W B 4 \n"},
        {"a ratio too large for 16 bits is shown in full",
         [] {
             CurrentHeader.original_size = 1;
             CurrentHeader.compressed_size = 70;
         },
         "README.TXT            1         70 70.000 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"sizes read as negative give a signed ratio",
         [] {
             CurrentHeader.original_size = 1;
             CurrentHeader.compressed_size = -5;
         },
         "README.TXT            1         -5 -5.000 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
    };
    for (const auto& c : cases) {
        start_listing(false);
        file_count = 1;  // headings are not wanted here
        set_readme_entry();
        c.change();
        EXPECT_EQ(listed(), c.line) << c.label;
    }
}

TEST(ListEntry, VerboseListing) {
    struct Case {
        const char* label;
        bool show_ansi;
        void (*change)();
        const char* text;
    };
    const Case cases[] = {
        {"path and empty comment", false, [] { set_name("DOCS\\README.TXT", 5); },
         "DOCS\\README.TXT\n"
         "11  MS-DOS          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B+1 \n"},
        {"comment with its own line end", false,
         [] { std::strcpy(CurrentHeader.comment, "Read me first\n"); },
         "README.TXT  \n"
         "Read me first\n"
         "11  MS-DOS          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"comment without line end runs into the columns", false,
         [] { std::strcpy(CurrentHeader.comment, "note"); },
         "README.TXT  \n"
         "note11  MS-DOS          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"escape masked", false, [] { std::strcpy(CurrentHeader.comment, "\x1b[1mX\n"); },
         "README.TXT  \n"
         "?[1mX\n"
         "11  MS-DOS          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"escape passed with -a", true, [] { std::strcpy(CurrentHeader.comment, "\x1b[1mX\n"); },
         "README.TXT  \n"
         "\x1b[1mX\n"
         "11  MS-DOS          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        // A line end of CR LF stays, a carriage return on its own would go
        // back over the line it ends; 8-bit controls, raw or in UTF-8, are
        // masked like the 7-bit ones, other UTF-8 characters pass whole.
        {"CR LF line end kept", false, [] { std::strcpy(CurrentHeader.comment, "Trusted\r\n"); },
         "README.TXT  \n"
         "Trusted\r\n"
         "11  MS-DOS          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"lone CR masked", false, [] { std::strcpy(CurrentHeader.comment, "Trusted vendor\rFAKE\n"); },
         "README.TXT  \n"
         "Trusted vendor?FAKE\n"
         "11  MS-DOS          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"8-bit CSI masked", false, [] { std::strcpy(CurrentHeader.comment, "A\x9b" "2JB\xc2\x9b" "2JC\n"); },
         "README.TXT  \n"
         "A?2JB?2JC\n"
         "11  MS-DOS          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"UTF-8 letters pass", false, [] { std::strcpy(CurrentHeader.comment, "\xc3\x9b\xc3\x89\xe2\x82\xac\n"); },
         "README.TXT  \n"
         "\xc3\x9b\xc3\x89\xe2\x82\xac\n"
         "11  MS-DOS          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"lone CR and 8-bit CSI passed with -a", true,
         [] { std::strcpy(CurrentHeader.comment, "V\rF\x9b" "2J\xc2\x9b\n"); },
         "README.TXT  \n"
         "V\rF\x9b" "2J\xc2\x9b\n"
         "11  MS-DOS          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"8-bit controls in the path masked, the shown form padded", false,
         [] { set_name("\x9b" "1\xc2\x85", 0); },
         "?1?         \n"
         "11  MS-DOS          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n"},
        {"UNIX host", false,
         [] {
             CurrentHeader.host_os = 2;
             CurrentHeader.archiver_version = 6;
         },
         "README.TXT  \n"
         " 6  UNIX            900        400 0.444 95-03-04 12:34:56 1A2B3C4D      B 1 \n"},
        {"MAC-OS host", false, [] { CurrentHeader.host_os = 4; },
         "README.TXT  \n"
         "11  MAC-OS          900        400 0.444 95-03-04 12:34:56 1A2B3C4D      B 1 \n"},
        {"a host without a name is shown by number", false, [] { CurrentHeader.host_os = 7; },
         "README.TXT  \n"
         "11  OS #7           900        400 0.444 95-03-04 12:34:56 1A2B3C4D      B 1 \n"},
        {"the widest unnamed host", false, [] { CurrentHeader.host_os = 255; },
         "README.TXT  \n"
         "11  OS #255         900        400 0.444 95-03-04 12:34:56 1A2B3C4D      B 1 \n"},
    };
    for (const auto& c : cases) {
        start_listing(true, c.show_ansi);
        file_count = 1;
        set_readme_entry();
        c.change();
        EXPECT_EQ(listed(), c.text) << c.label;
    }
    start_listing(true);
    set_readme_entry();
    EXPECT_EQ(listed(), std::string(V_HEADINGS) + "README.TXT  \n"
                        "11  MS-DOS          900        400 0.444 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n");
    Options.verbose = 0;
}

TEST(ListTotals, SumsAndRatio) {
    start_listing(false);
    file_count = 1;
    set_readme_entry();
    CurrentHeader.original_size = 3000;
    CurrentHeader.compressed_size = 1000;
    listed();
    CurrentHeader.original_size = 0;
    CurrentHeader.compressed_size = 0;
    listed();
    EXPECT_EQ(total_original, 3000);
    EXPECT_EQ(total_compressed, 1000);
    EXPECT_EQ(totals(),
              "------------ ---------- ---------- -----\n"
              "     3 files       3000       1000 0.333\n");
}

// The totals are 64-bit: three entries of 1.9 GB add up to 5.7 GB, where a
// 32-bit sum would wrap to 1405032704.
TEST(ListTotals, SumsHoldMoreThan32Bits) {
    start_listing(false);
    set_readme_entry();
    for (int i = 0; i < 3; ++i) {
        CurrentHeader.original_size = 1900000000;
        CurrentHeader.compressed_size = 1000000000;
        listed();
    }
    EXPECT_EQ(total_original, 5700000000);
    EXPECT_EQ(total_compressed, 3000000000);
    EXPECT_EQ(totals(),
              "------------ ---------- ---------- -----\n"
              "     3 files 5700000000 3000000000 0.526\n");
}

// A large entry's true sizes: the numbers widen the line where they need
// more digits, the ratio is the rounded quotient.
TEST(ListEntry, LargeSizesWidenTheirColumns) {
    start_listing(false);
    set_readme_entry();
    CurrentHeader.original_size = 5368709120;   // 5 GiB
    CurrentHeader.compressed_size = 2684354560;
    EXPECT_EQ(listed(), std::string(L_HEADINGS) +
                            "README.TXT   5368709120 2684354560 0.500 95-03-04 12:34:56 1A2B3C4D A--W B 1 \n");
}

TEST(ComputeRatio, CountsBeyond32BitsGiveTheRoundedQuotient) {
    struct Case {
        std::int64_t a, b;
        unsigned expected;
    };
    const Case cases[] = {
        {2684354560, 5368709120, 500},  // both beyond 32 bits
        {1, 5368709120, 0},
        {5368709120, 5368709120, 1000},
        {2147483647, 4294967296, 500},  // one beyond
        {5368709119, 5368709120, 1000}, // rounds up
        {7, 0x100000000, 0},
        {5, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(compute_ratio(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

}  // namespace
