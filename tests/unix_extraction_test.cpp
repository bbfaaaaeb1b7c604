// The module on archives whose entries carry the Unix metadata extension,
// written by our writer: what a link may and may not do, the bits that are
// never given out, directories finished last, hard links to files this run
// did not write, extensions that must be ignored, and links left by an
// ending in the middle.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "format/unix_metadata.h"
#include "tests/support/fixtures.h"
#include "tests/support/output_text.h"
#include "writer/archive_writer.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::RunResult;
using test_support::write_text;

constexpr std::int64_t SOME_TIME = 1234567890;  // 2009-02-13 23:31:30 UTC

zuk::Bytes extension(UnixKind kind, unsigned mode, const std::string& link = "", std::uint8_t flags = 0,
                     std::int64_t seconds = SOME_TIME) {
    UnixMetadata m;
    m.kind = kind;
    m.flags = flags;
    m.mode = static_cast<std::uint16_t>(mode);
    m.mtime_seconds = seconds;
    m.mtime_nanoseconds = 250000000;
    m.link_length = static_cast<std::uint16_t>(link.size());
    std::memcpy(m.link, link.data(), link.size());
    zuk::Bytes data(UNIX_METADATA_MAX_SIZE);
    data.resize(encode_unix_metadata(m, data.data()));
    return data;
}

zuk::Entry file(const std::string& name, const std::string& content, zuk::Bytes ext) {
    zuk::Entry e;
    e.header.name = name;
    e.content = zuk::Bytes(content.begin(), content.end());
    if (!ext.empty()) e.header.extended_headers.push_back(std::move(ext));
    return e;
}

// A symbolic link as the packing tool writes it: its target as the data.
zuk::Entry symlink(const std::string& name, const std::string& target) {
    return file(name, target, extension(UnixKind::symlink, 0777, target));
}

zuk::Entry directory(const std::string& name, unsigned mode, std::int64_t seconds) {
    zuk::Entry e = file(name, "", extension(UnixKind::directory, mode, "", 0, seconds));
    e.header.file_type = 3;
    e.header.file_mode = 0x10;
    return e;
}

zuk::Bytes archive_of(std::vector<zuk::Entry> entries) {
    zuk::Archive a;
    a.main.name = "UNIX.ZUK";
    a.entries = std::move(entries);
    return zuk::archive_bytes(a);
}

struct stat lstat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

class UnixExtraction : public testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir("unix-extract"); }
    void TearDown() override {
        if (!HasFailure()) test_support::remove_tree(dir_);
    }
    RunResult run(const zuk::Bytes& archive, const std::vector<std::string>& args) {
        const std::string sfx = test_support::write_mz_sfx(dir_, archive);
        return test_support::run_sfx(sfx, args, dir_);
    }
    std::string dir_;
};

TEST_F(UnixExtraction, SpecialBitsAreStoredButNeverApplied) {
    zuk::Entry shared = directory("SHARED", 01777, SOME_TIME);
    const RunResult r = run(archive_of({file("SUID", "x", extension(UnixKind::file, 06755)), shared,
                                        file("STICKY", "y", extension(UnixKind::file, 01640))}),
                            {"-x", "-y", "out/"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(lstat_of(dir_ + "/out/SUID").st_mode & 07777, 0755u);
    EXPECT_EQ(lstat_of(dir_ + "/out/STICKY").st_mode & 07777, 0640u);
    EXPECT_EQ(lstat_of(dir_ + "/out/SHARED").st_mode & 07777, 0777u);
}

// A link outside the target is made, as the archive says, but nothing the
// run does afterwards passes through it or changes what it points at.
TEST_F(UnixExtraction, ALinkIsNeverFollowed) {
    const std::string victim = dir_ + "/victim.txt";
    write_text(victim, "keep\n");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const struct stat before = lstat_of(victim);
    const RunResult r = run(archive_of({symlink("L", victim), symlink("D", dir_),
                                        file("D\\THROUGH.TXT", "through\n", extension(UnixKind::file, 0644)),
                                        file("L", "replaced\n", extension(UnixKind::file, 0777))}),
                            {"-x", "-y", "out/"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(test_support::pad12("D\\THROUGH.TXT") + " leads through a symbolic link, Skipped"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_text(victim), "keep\n");
    const struct stat after = lstat_of(victim);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_FALSE(fs::exists(dir_ + "/THROUGH.TXT"));
    // The later file took the link's place; the other link stays a link.
    EXPECT_TRUE(S_ISREG(lstat_of(dir_ + "/out/L").st_mode));
    EXPECT_EQ(read_text(dir_ + "/out/L"), "replaced\n");
    const struct stat d = lstat_of(dir_ + "/out/D");
    EXPECT_TRUE(S_ISLNK(d.st_mode));
    EXPECT_EQ(d.st_mtim.tv_sec, SOME_TIME);  // the link's own time
}

TEST_F(UnixExtraction, TheRulesForExistingFilesHoldForLinks) {
    fs::create_directories(dir_ + "/out");
    write_text(dir_ + "/out/L", "mine\n");
    const zuk::Bytes archive = archive_of({symlink("L", "target")});
    const RunResult kept = run(archive, {"-x", "-w", "-n", "out/"});
    EXPECT_EQ(kept.exit_code, 0);
    EXPECT_NE(kept.out.find(test_support::pad12("out\\L") + " exists, Skipped L\n"), std::string::npos) << kept.out;
    EXPECT_EQ(read_text(dir_ + "/out/L"), "mine\n");
    const RunResult asked = run(archive, {"-x", "-w", "out/"});  // the question meets the end of input
    EXPECT_NE(asked.out.find("Overwrite? "), std::string::npos) << asked.out;
    EXPECT_TRUE(S_ISREG(lstat_of(dir_ + "/out/L").st_mode));
    const RunResult replaced = run(archive, {"-x", "-y", "out/"});
    EXPECT_EQ(replaced.exit_code, 0) << replaced.out;
    EXPECT_EQ(fs::read_symlink(dir_ + "/out/L"), "target");
    // A directory in the way is not replaced by a link.
    fs::remove(dir_ + "/out/L");
    fs::create_directories(dir_ + "/out/L");
    const RunResult blocked = run(archive, {"-x", "-y", "out/"});
    EXPECT_EQ(blocked.exit_code, 1);
    EXPECT_NE(blocked.out.find("Can't open out\\L\nSkipped L\n"), std::string::npos) << blocked.out;
    EXPECT_TRUE(fs::is_directory(dir_ + "/out/L"));
}

TEST_F(UnixExtraction, AHardLinkNeedsItsFileExtractedInThisRun) {
    const zuk::Bytes archive =
        archive_of({file("A.BIN", "shared data", extension(UnixKind::file, 0640, "", UNIX_FLAG_LINKED)),
                    file("SUB\\B.BIN", "", extension(UnixKind::hard_link, 0640, "A.BIN"))});
    const RunResult alone = run(archive, {"-x", "-y", "out/", "B.BIN"});
    EXPECT_EQ(alone.exit_code, 1);
    EXPECT_NE(alone.out.find("Can't open out\\SUB\\B.BIN\nSkipped SUB\\B.BIN\n"), std::string::npos) << alone.out;
    EXPECT_NE(alone.out.find(test_support::errors_line(1)), std::string::npos) << alone.out;
    EXPECT_FALSE(fs::exists(dir_ + "/out/SUB/B.BIN"));

    const RunResult both = run(archive, {"-x", "-y", "out/"});
    EXPECT_EQ(both.exit_code, 0) << both.out;
    const struct stat a = lstat_of(dir_ + "/out/A.BIN");
    const struct stat b = lstat_of(dir_ + "/out/SUB/B.BIN");
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(a.st_mode & 07777, 0640u);
    // Without paths the link goes to where its file went.
    const RunResult flat = run(archive, {"-e", "-y", "flat/"});
    EXPECT_EQ(flat.exit_code, 0) << flat.out;
    EXPECT_EQ(lstat_of(dir_ + "/flat/B.BIN").st_ino, lstat_of(dir_ + "/flat/A.BIN").st_ino);
}

TEST_F(UnixExtraction, DirectoriesGetTheirBitsAndTimesAfterTheirContents) {
    const std::int64_t outer_time = 1000000000;  // 2001
    const std::int64_t inner_time = -1000000000;  // 1938: no DOS stamp can hold it
    const RunResult r = run(archive_of({directory("OUTER", 0700, outer_time), directory("OUTER\\INNER", 0500, inner_time),
                                        file("OUTER\\INNER\\F.TXT", "f\n", extension(UnixKind::file, 0444))}),
                            {"-x", "-y", "out/"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_text(dir_ + "/out/OUTER/INNER/F.TXT"), "f\n");
    const struct stat outer = lstat_of(dir_ + "/out/OUTER");
    const struct stat inner = lstat_of(dir_ + "/out/OUTER/INNER");
    EXPECT_EQ(outer.st_mode & 07777, 0700u);
    EXPECT_EQ(inner.st_mode & 07777, 0500u);
    EXPECT_EQ(outer.st_mtim.tv_sec, outer_time);
    EXPECT_EQ(inner.st_mtim.tv_sec, inner_time);
    EXPECT_EQ(inner.st_mtim.tv_nsec, 250000000);
}

// Each of these is not taken: the entry comes out as a reader without the
// extension writes it, and the run prints the same.
TEST_F(UnixExtraction, ExtensionsThatAreWrongOrDoNotFitAreIgnored) {
    zuk::Bytes version2 = extension(UnixKind::file, 0700);
    version2[8] = 2;
    zuk::Entry text_link = symlink("TEXTLINK", "target");
    text_link.header.file_type = 1;
    const std::vector<zuk::Entry> entries = {
        file("V2", "v\n", version2),
        file("OTHER", "not the target", extension(UnixKind::symlink, 0777, "target")),
        file("DIRKIND", "d\n", extension(UnixKind::directory, 0700)),
        text_link,
        file("BADCRC", "c\n", extension(UnixKind::file, 0700)),
    };
    zuk::Bytes archive = archive_of(entries);
    // The trailer of the last extension no longer matches its data.
    const std::string signature = "DEVADEUX";
    auto last = std::find_end(archive.begin(), archive.end(), signature.begin(), signature.end());
    last[UNIX_METADATA_FIXED_SIZE] ^= 0x01;

    const RunResult r = run(archive, {"-x", "-y", "-i", "out/"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    for (const char* name : {"V2", "OTHER", "DIRKIND", "TEXTLINK", "BADCRC"}) {
        const struct stat st = lstat_of(dir_ + "/out/" + name);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_NE(st.st_mode & 0777, 0700u) << name;
        EXPECT_NE(st.st_mtim.tv_sec, SOME_TIME) << name;
    }
    EXPECT_EQ(read_text(dir_ + "/out/OTHER"), "not the target");
}

// The link waits under its hidden name while the entry's data is read; an
// ending there removes it and leaves the name as it was.
TEST_F(UnixExtraction, AnEndingBeforeTheLinkTakesItsNameLeavesNothing) {
    const std::string target(300, 't');
    zuk::Bytes archive = archive_of({symlink("L", target)});
    archive.resize(archive.size() - 200);  // into the link's data
    const RunResult r = run(archive, {"-x", "-y", "out/"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Can't read file!  Damaged file?"), std::string::npos) << r.out;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_ + "/out")) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
