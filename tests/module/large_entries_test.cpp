// The module on entries that carry the large-size extension.  Entries of a
// few bytes carry it here (a reader takes it at any size), so that every path
// of a large entry runs without gigabytes; tests/large/ has the real thing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zuk/format/crc32.h"
#include "zuk/format/large_size.h"
#include "zuk/format/unix_metadata.h"
#include "tests/support/fixtures.h"
#include "tests/support/archive_builder.h"

namespace {

using test_support::RunResult;
using zuk::large_extension;

// The module on small entries that carry the extension.
class LargeEntries : public testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir("large-entries"); }
    void TearDown() override {
        if (!HasFailure()) test_support::remove_tree(dir_);
    }
    RunResult run(const zuk::Bytes& archive, const std::vector<std::string>& args) {
        const std::string sfx = test_support::write_mz_sfx(dir_, archive);
        return test_support::run_sfx(sfx, args, dir_);
    }
    std::string dir_;
};

// An entry as a writer of large entries makes it: the base fields, and the
// true sizes and CRC in the extension (`damage` spoils its signature, so
// that the module reads the entry by the basic header alone).
zuk::Entry large_entry(const std::string& name, const std::string& text, unsigned method, bool damage = false,
                       zuk::Bytes before = {}) {
    zuk::Entry e;
    e.header.name = name;
    e.header.method = static_cast<std::uint8_t>(method);
    e.content = zuk::Bytes(text.begin(), text.end());
    const zuk::Bytes data = zuk::entry_data(e);
    zuk::Bytes ext = large_extension(e.content.size(), data.size(), zuk::crc32(e.content));
    if (damage) ext[0] = 'X';
    e.header.original_size = LARGE_BASE_ORIGINAL_SIZE;
    e.header.compressed_size = LARGE_BASE_COMPRESSED_SIZE;
    e.header.file_crc = LARGE_BASE_FILE_CRC;
    if (!before.empty()) e.header.extended_headers.push_back(std::move(before));
    e.header.extended_headers.push_back(std::move(ext));
    return e;
}

zuk::Entry plain_entry(const std::string& name, const std::string& text) {
    zuk::Entry e;
    e.header.name = name;
    e.content = zuk::Bytes(text.begin(), text.end());
    return e;
}

zuk::Bytes archive_of(std::vector<zuk::Entry> entries) {
    zuk::Archive a;
    a.main.name = "LARGE.ZUK";
    a.entries = std::move(entries);
    return zuk::archive_bytes(a);
}

std::string text_of_size(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 97) + " of the large file\n";
    s.resize(n);
    return s;
}

TEST_F(LargeEntries, TrueSizesAreListedTestedAndExtracted) {
    const std::string big = text_of_size(100000);
    for (unsigned method : {0u, 1u}) {
        SCOPED_TRACE(method);
        const zuk::Bytes archive = archive_of({large_entry("BIG.TXT", big, method), plain_entry("AFTER.TXT", "after\n")});
        const RunResult l = run(archive, {"-l"});
        ASSERT_EQ(l.exit_code, 0) << l.out;
        EXPECT_NE(l.out.find("BIG.TXT          100000 "), std::string::npos) << l.out;
        EXPECT_NE(l.out.find("     2 files     100006 "), std::string::npos) << l.out;
        const RunResult t = run(archive, {"-t"});
        ASSERT_EQ(t.exit_code, 0) << t.out;
        EXPECT_NE(t.out.find("    100000 bytes, "), std::string::npos) << t.out;
        const std::string out = "out" + std::to_string(method) + "/";
        const RunResult x = run(archive, {"-x", "-y", out});
        ASSERT_EQ(x.exit_code, 0) << x.out;
        EXPECT_EQ(zuk::read_file(dir_ + "/" + out + "BIG.TXT"), zuk::Bytes(big.begin(), big.end()));
        EXPECT_EQ(zuk::read_file(dir_ + "/" + out + "AFTER.TXT"), zuk::Bytes({'a', 'f', 't', 'e', 'r', '\n'}));
    }
}

// The CRC in the extension is the one checked: a wrong one is a data error.
TEST_F(LargeEntries, TheExtensionsCrcIsChecked) {
    zuk::Entry e = large_entry("BIG.TXT", text_of_size(5000), 1);
    e.header.extended_headers.back()[25] ^= 1;
    const RunResult t = run(archive_of({e}), {"-t"});
    EXPECT_NE(t.out.find("Data error!"), std::string::npos) << t.out;
}

// By the basic header alone (the extension not recognised, as a reader that
// does not know it reads the entry), a large entry has no data and a CRC
// that nothing matches: a data error, never a file called whole.  The data
// is then where the next header should be, and the run ends there with
// "Bad archive header", the header CRC standing guard against entry data
// read as headers; the entry after it is never reached.
TEST_F(LargeEntries, ReadByTheBasicHeaderAloneItFailsSafe) {
    for (unsigned method : {0u, 1u}) {
        SCOPED_TRACE(method);
        const zuk::Bytes archive =
            archive_of({large_entry("BIG.TXT", text_of_size(50000), method, true), plain_entry("AFTER.TXT", "x")});
        const RunResult t = run(archive, {"-t"});
        EXPECT_EQ(t.exit_code, 1);
        EXPECT_NE(t.out.find("Testing BIG.TXT\n         0 bytes, "), std::string::npos) << t.out;
        EXPECT_NE(t.out.find("Data error!\n"), std::string::npos) << t.out;
        EXPECT_EQ(t.out.find("OK   "), std::string::npos) << t.out;
        EXPECT_EQ(t.out.find("AFTER.TXT"), std::string::npos) << t.out;
        EXPECT_NE(t.out.find("Bad archive header"), std::string::npos) << t.out;
        const std::string out = "old" + std::to_string(method) + "/";
        const RunResult x = run(archive, {"-x", "-y", "-i", out});
        EXPECT_EQ(x.exit_code, 1);
        EXPECT_EQ(x.out.find("OK   "), std::string::npos) << x.out;
        EXPECT_NE(x.out.find("         0 bytes, Data error!\n"), std::string::npos) << x.out;
        // What it made under the name is empty, and was reported as a data error.
        const std::string made = dir_ + "/" + out + "BIG.TXT";
        EXPECT_TRUE(std::filesystem::exists(made) && std::filesystem::file_size(made) == 0) << x.out;
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + out + "AFTER.TXT"));
    }
}

// Both of our extensions on one entry, each found whichever comes first,
// and only the first valid one of each kind counts.
TEST_F(LargeEntries, UnixMetadataAndLargeSizeTogether) {
    UnixMetadata m;
    m.kind = UnixKind::file;
    m.mode = 0604;
    m.mtime_seconds = 1234567890;
    zuk::Bytes unix_ext(UNIX_METADATA_MAX_SIZE);
    unix_ext.resize(encode_unix_metadata(m, unix_ext.data()));
    const std::string big = text_of_size(30000);
    zuk::Entry first = large_entry("FIRST.TXT", big, 1, false, unix_ext);
    zuk::Entry second = large_entry("SECOND.TXT", big, 0);
    second.header.extended_headers.push_back(unix_ext);
    // A second large-size extension with other sizes is ignored.
    second.header.extended_headers.push_back(large_extension(1, 1, 0));
    const RunResult x = run(archive_of({first, second}), {"-x", "-y", "out/"});
    ASSERT_EQ(x.exit_code, 0) << x.out;
    for (const char* name : {"FIRST.TXT", "SECOND.TXT"}) {
        const std::string path = dir_ + "/out/" + name;
        EXPECT_EQ(zuk::read_file(path), zuk::Bytes(big.begin(), big.end())) << name;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0604u) << name;
        EXPECT_EQ(st.st_mtime, 1234567890) << name;
    }
}

// A damaged large-size extension before a valid one: the valid one counts.
TEST_F(LargeEntries, TheFirstValidExtensionCounts) {
    const std::string big = text_of_size(20000);
    zuk::Bytes damaged = large_extension(1, 1, 0);
    damaged[8] = 2;  // a later version
    const zuk::Entry e = large_entry("BIG.TXT", big, 1, false, damaged);
    const RunResult x = run(archive_of({e, plain_entry("AFTER.TXT", "after\n")}), {"-x", "-y", "out/"});
    ASSERT_EQ(x.exit_code, 0) << x.out;
    EXPECT_EQ(zuk::read_file(dir_ + "/out/BIG.TXT"), zuk::Bytes(big.begin(), big.end()));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/out/AFTER.TXT"));
}

}  // namespace
