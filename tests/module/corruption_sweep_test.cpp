// Damaged self-extractors, swept exhaustively: every prefix of the file, and
// every byte of the archive changed in two ways, extracted as a process.
// Whatever the damage, the run ends with exit code 0 or 1 and one of the
// module's own last lines, never by a signal; and what it leaves on disk is
// exactly what it said: a file announced and verified "OK" holds its
// original bytes, one that got "Data error!" stays as written, and one whose
// run ended before its verdict (or that was never announced) is not there.
//
// The cases are split into shards, so that the test runner can run them side
// by side.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/archive_builder.h"

namespace {

constexpr unsigned SHARDS = 8;
constexpr unsigned STUB_SIZE = 32;  // a short load image: its prefixes are cases too

// A sanitizer build runs each process several times slower; it takes every
// other case of each shard.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned CASE_STRIDE = 2;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr unsigned CASE_STRIDE = 2;
#else
constexpr unsigned CASE_STRIDE = 1;
#endif
#else
constexpr unsigned CASE_STRIDE = 1;
#endif

struct Expected {
    std::string name;  // as stored and announced ("\\" separators)
    std::string path;  // on disk, relative to the run's directory
    bool is_directory;
    zuk::Bytes content;
};

zuk::Bytes bytes_of(const std::string& text) { return zuk::Bytes(text.begin(), text.end()); }

// A directory, a stored file inside it, a compressed file and a garbled
// stored file.
struct SmallArchive {
    zuk::Bytes file;  // stub and archive
    std::vector<Expected> entries;
};

const SmallArchive& small_archive() {
    static const SmallArchive archive = [] {
        zuk::Archive a;
        a.main.name = "SWEEP.ZUK";
        a.main.comment = "Sweep\n";

        zuk::Entry dir;
        dir.header.name = "DIR";
        dir.header.file_type = 3;
        dir.header.file_mode = 0x10;

        zuk::Entry stored;
        stored.header.name = "DIR\\STORED.TXT";
        stored.content = bytes_of("stored line\nstored line\n");

        zuk::Entry packed;
        packed.header.name = "PACKED.TXT";
        packed.header.method = 1;
        std::string text;
        for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i % 7) + " of the packed text\n";
        packed.content = bytes_of(text);

        zuk::Entry secret;
        secret.header.name = "SECRET.BIN";
        secret.header.garble_modifier = 0x21;
        secret.password = "PASS";
        secret.content = bytes_of("\x01\x02 garbled bytes \xfe\xff");

        a.entries = {dir, stored, packed, secret};
        SmallArchive result;
        result.file = zuk::mz_stub(STUB_SIZE);
        zuk::Bytes body = zuk::archive_bytes(a);
        result.file.insert(result.file.end(), body.begin(), body.end());
        result.entries = {{"DIR", "DIR", true, {}},
                          {"DIR\\STORED.TXT", "DIR/STORED.TXT", false, stored.content},
                          {"PACKED.TXT", "PACKED.TXT", false, packed.content},
                          {"SECRET.BIN", "SECRET.BIN", false, secret.content}};
        return result;
    }();
    return archive;
}

struct Case {
    std::string label;
    zuk::Bytes file;
};

// Every prefix, then every byte behind the stub flipped in its lowest bit and
// inverted whole.
const std::vector<Case>& all_cases() {
    static const std::vector<Case> cases = [] {
        const zuk::Bytes& file = small_archive().file;
        std::vector<Case> list;
        for (std::size_t n = 0; n < file.size(); ++n)
            list.push_back({"prefix of " + std::to_string(n) + " bytes", zuk::Bytes(file.begin(), file.begin() + n)});
        for (std::size_t at = STUB_SIZE; at < file.size(); ++at) {
            for (std::uint8_t mask : {0x01, 0xFF}) {
                zuk::Bytes changed = file;
                changed[at] ^= mask;
                list.push_back({"byte " + std::to_string(at) + " xor " + std::to_string(mask), changed});
            }
        }
        return list;
    }();
    return cases;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The last line of a run that failed: a fatal message between line feeds, or
// the error count after the count of files.
bool is_error_ending(const std::string& out) {
    static const std::regex ending(
        "(\\nBad archive header|\\nHeader data error|\\nCan't read file!  Damaged file\\?|\\nBad file data|"
        " +[0-9]+ file\\(s\\)\\n\\nFound +[0-9]+ error\\(s\\)!)\\n$");
    return std::regex_search(out, ending);
}

bool is_success_ending(const std::string& out) {
    static const std::regex ending("\\n +[0-9]+ file\\(s\\)\\n$");
    return std::regex_search(out, ending);
}

enum class Verdict { not_announced, unfinished, ok, data_error };

// What the output says about one entry: announced or not, and its verdict.
Verdict verdict_of(const std::string& out, const std::string& name) {
    std::size_t at = out.find("Extracting " + name + "\n");
    if (at == std::string::npos) return Verdict::not_announced;
    std::size_t next = out.find("Extracting ", at + 1);
    std::size_t ok = out.find("OK   \n", at);
    std::size_t bad = out.find("Data error!\n", at);
    std::size_t end = next == std::string::npos ? out.size() : next;
    if (ok < end && ok < bad) return Verdict::ok;
    if (bad < end) return Verdict::data_error;
    return Verdict::unfinished;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void check_case(const std::string& dir, const Case& c) {
    SCOPED_TRACE(c.label);
    const std::string out_dir = dir + "/out";
    test_support::remove_tree(out_dir);
    ASSERT_EQ(::mkdir(out_dir.c_str(), 0755), 0);
    const std::string sfx = dir + "/SETUP.EXE";
    zuk::write_file(sfx, c.file);

    test_support::RunResult r = test_support::run_sfx(sfx, {"-x", "-y", "-gPASS"}, out_dir);
    ASSERT_EQ(r.signal, 0) << r.out;
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << r.out;
    if (r.exit_code == 0) {
        EXPECT_TRUE(is_success_ending(r.out)) << r.out;
    } else {
        EXPECT_TRUE(is_error_ending(r.out)) << r.out;
    }
    EXPECT_EQ(r.err, "");

    for (const Expected& e : small_archive().entries) {
        SCOPED_TRACE(e.name);
        const std::string path = out_dir + "/" + e.path;
        Verdict v = verdict_of(r.out, e.name);
        if (e.is_directory) {
            // Its directory is also made for the file inside it, so only a
            // verified entry says something about the disk.
            if (v == Verdict::ok) {
                EXPECT_TRUE(is_directory(path));
            }
            continue;
        }
        switch (v) {
            case Verdict::ok:
                ASSERT_TRUE(exists(path)) << r.out;
                EXPECT_EQ(zuk::read_file(path), e.content) << r.out;
                break;
            case Verdict::data_error:
                // Written to the end and closed: it stays, as written.
                EXPECT_TRUE(exists(path)) << r.out;
                break;
            case Verdict::unfinished:
            case Verdict::not_announced:
                EXPECT_FALSE(exists(path)) << r.out;
                break;
        }
    }
    // A success is a success for every entry.
    if (r.exit_code == 0) {
        for (const Expected& e : small_archive().entries) {
            EXPECT_EQ(verdict_of(r.out, e.name), Verdict::ok) << r.out;
        }
    }
}

class CorruptionSweep : public testing::TestWithParam<unsigned> {};

TEST_P(CorruptionSweep, EndsCleanlyAndLeavesOnlyWhatItReports) {
    const std::string dir = test_support::make_temp_dir("sweep");
    const std::vector<Case>& cases = all_cases();
    for (std::size_t i = GetParam(); i < cases.size(); i += SHARDS * CASE_STRIDE) {
        check_case(dir, cases[i]);
        if (HasFatalFailure()) break;
    }
    if (!HasFailure()) test_support::remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(Shards, CorruptionSweep, testing::Range(0u, SHARDS));

// The intact archive extracts completely; the sweep above compares against it.
TEST(CorruptionSweepBase, IntactArchiveExtractsEveryEntry) {
    const std::string dir = test_support::make_temp_dir("sweep");
    const Case intact{"intact", small_archive().file};
    check_case(dir, intact);
    const std::string sfx = dir + "/SETUP.EXE";
    test_support::RunResult r = test_support::run_sfx(sfx, {"-x", "-y", "-gPASS"}, dir + "/out");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(ends_with(r.out, "     4 file(s)\n")) << r.out;
    if (!HasFailure()) test_support::remove_tree(dir);
}

}  // namespace
