// The module on archives whose entries carry the Unix metadata extension,
// written by our writer: what a link may and may not do, the bits that are
// never given out, directories finished last, hard links to files this run
// did not write, extensions that must be ignored, and links left by an
// ending in the middle.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zuk/format/unix_metadata.h"
#include "tests/support/fixtures.h"
#include "tests/support/output_text.h"
#include "tests/support/run_process.h"
#include "tests/support/archive_builder.h"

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
    // The same with `umask`, as `user` (who is given the scratch directory)
    // or as this process's user.
    RunResult run_with(const zuk::Bytes& archive, const std::vector<std::string>& args,
                       const std::optional<test_support::User>& user, mode_t umask, const std::string& input = "") {
        test_support::RunSpec spec;
        spec.argv0 = test_support::write_mz_sfx(dir_, archive);
        spec.args = args;
        spec.cwd = dir_;
        spec.input = input;
        spec.umask = static_cast<int>(umask);
        if (user) {
            test_support::give_to(dir_, *user);
            test_support::run_as(spec, *user, umask);
        }
        return test_support::run(spec);
    }
    std::string dir_;
};

// A file never gets set-user-ID, set-group-ID or sticky; a directory keeps
// sticky and set-group-ID, never set-user-ID.
TEST_F(UnixExtraction, FilesNeverGetSpecialBitsDirectoriesKeepStickyAndSetGroupId) {
    const RunResult r = run_with(archive_of({file("SUID", "x", extension(UnixKind::file, 06755)),
                                        directory("SHARED", 01777, SOME_TIME), directory("GROUP", 02775, SOME_TIME),
                                        directory("ODD", 05755, SOME_TIME),
                                        file("STICKY", "y", extension(UnixKind::file, 01640))}),
                                 {"-x", "-y", "out/"}, std::nullopt, 0);  // umask 0: any user gets the bits
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(lstat_of(dir_ + "/out/SUID").st_mode & 07777, 0755u);
    EXPECT_EQ(lstat_of(dir_ + "/out/STICKY").st_mode & 07777, 0640u);
    EXPECT_EQ(lstat_of(dir_ + "/out/SHARED").st_mode & 07777, 01777u);
    EXPECT_EQ(lstat_of(dir_ + "/out/GROUP").st_mode & 07777, 02775u);
    EXPECT_EQ(lstat_of(dir_ + "/out/ODD").st_mode & 07777, 01755u);
}

// The stored bits less the umask for a user other than root, as tar gives
// them; root gets them as stored whatever its umask.
TEST_F(UnixExtraction, BitsAreAppliedLessTheUmaskExceptForRoot) {
    const std::optional<test_support::User> user = test_support::unprivileged_user();
    if (!user) GTEST_SKIP() << "no user other than root to run the module as";
    const zuk::Bytes archive = archive_of({file("OPEN", "o", extension(UnixKind::file, 0666)),
                                           file("TOOL", "t", extension(UnixKind::file, 0755)),
                                           directory("ALL", 0777, SOME_TIME), directory("TMP", 01777, SOME_TIME),
                                           directory("TEAM", 02775, SOME_TIME)});
    struct Case {
        bool as_root;
        mode_t umask;
        unsigned open, tool, all, tmp, team;
    };
    const Case cases[] = {
        {false, 077, 0600, 0700, 0700, 01700, 02700},
        {false, 022, 0644, 0755, 0755, 01755, 02755},
        {true, 077, 0666, 0755, 0777, 01777, 02775},
    };
    for (const Case& c : cases) {
        if (c.as_root && ::geteuid() != 0) continue;
        SCOPED_TRACE(std::string(c.as_root ? "root" : "user") + " umask " + std::to_string(c.umask));
        const std::string out = c.as_root ? "root/" : "user" + std::to_string(c.umask) + "/";
        const RunResult r = run_with(archive, {"-x", "-y", out}, c.as_root ? std::nullopt : user, c.umask);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(lstat_of(dir_ + "/" + out + "OPEN").st_mode & 07777, c.open);
        EXPECT_EQ(lstat_of(dir_ + "/" + out + "TOOL").st_mode & 07777, c.tool);
        EXPECT_EQ(lstat_of(dir_ + "/" + out + "ALL").st_mode & 07777, c.all);
        EXPECT_EQ(lstat_of(dir_ + "/" + out + "TMP").st_mode & 07777, c.tmp);
        EXPECT_EQ(lstat_of(dir_ + "/" + out + "TEAM").st_mode & 07777, c.team);
        EXPECT_EQ(lstat_of(dir_ + "/" + out + "ALL").st_mtim.tv_sec, SOME_TIME);
    }
}

// An archive's ".ssh" 0777 extracted into a home that has one at 0700: the
// home's stays as it was, under every rule that lets the entry through.  A
// directory this run made gets its entry's bits and time, also one made as
// the parent of an earlier file.
TEST_F(UnixExtraction, ADirectoryThatWasThereKeepsItsModeOwnerAndTime) {
    const std::optional<test_support::User> user = test_support::unprivileged_user();
    if (!user) GTEST_SKIP() << "no user other than root to run the module as";
    const zuk::Bytes archive =
        archive_of({directory(".ssh", 0777, 0), file("MADE\\F.TXT", "f\n", extension(UnixKind::file, 0644)),
                    directory("MADE", 0750, SOME_TIME), directory("NEW", 0705, SOME_TIME)});
    const std::vector<std::vector<std::string>> rules = {{"-x", "-y"}, {"-x", "-m", "-o"}, {"-x", "-m", "-c", "-u", "-o"}, {"-x", "-m"}};
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const std::string home = dir_ + "/home" + std::to_string(i);
        SCOPED_TRACE(home);
        fs::create_directories(home + "/.ssh");
        ASSERT_EQ(::chmod((home + "/.ssh").c_str(), 0700), 0);
        const timespec when[2] = {{1500000000, 7}, {1500000000, 7}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (home + "/.ssh").c_str(), when, 0), 0);
        std::vector<std::string> args = rules[i];
        args.push_back("home" + std::to_string(i) + "/");
        // Without -y each question ("Continue extraction?", "Overwrite?"
        // for .ssh and for MADE, made by this run) is answered Yes.
        const RunResult r = run_with(archive, args, user, 022, "y\ny\ny\n");
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("Extracting .ssh"), std::string::npos) << r.out;
        const struct stat ssh = lstat_of(home + "/.ssh");
        EXPECT_EQ(ssh.st_mode & 07777, 0700u);
        EXPECT_EQ(ssh.st_mtim.tv_sec, 1500000000);
        EXPECT_EQ(ssh.st_mtim.tv_nsec, 7);
        EXPECT_EQ(ssh.st_uid, user->uid);
        const struct stat made = lstat_of(home + "/MADE");
        EXPECT_EQ(made.st_mode & 07777, 0750u);
        EXPECT_EQ(made.st_mtim.tv_sec, SOME_TIME);
        EXPECT_EQ(lstat_of(home + "/NEW").st_mode & 07777, 0705u);
    }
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

// For a user other than root a directory without search permission hides
// what is below it: each directory is finished after everything below it,
// whatever the order of the entries and of names that sort between them.
TEST_F(UnixExtraction, ADirectoryIsFinishedAfterEverythingBelowIt) {
    const std::optional<test_support::User> user = test_support::unprivileged_user();
    if (!user) GTEST_SKIP() << "no user other than root to run the module as";
    const zuk::Bytes archive =
        archive_of({directory("D", 0, 1000000000), directory("D-X", 0700, 1100000000),
                    file("D\\E\\F.TXT", "f\n", extension(UnixKind::file, 0644)), directory("D\\E", 0500, 1200000000),
                    directory("D\\E\\G", 0, 1300000000), directory("DA", 0100, 1400000000)});
    const RunResult r = run_with(archive, {"-x", "-y", "out/"}, user, 022);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const struct { const char* path; unsigned mode; std::int64_t time; } expected[] = {
        {"D", 0, 1000000000}, {"D-X", 0700, 1100000000}, {"D/E", 0500, 1200000000}, {"D/E/G", 0, 1300000000},
        {"DA", 0100, 1400000000}};
    for (const auto& e : expected) {
        const struct stat st = lstat_of(dir_ + "/out/" + e.path);
        EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
        EXPECT_EQ(st.st_mtim.tv_sec, e.time) << e.path;
    }
    EXPECT_EQ(read_text(dir_ + "/out/D/E/F.TXT"), "f\n");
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
