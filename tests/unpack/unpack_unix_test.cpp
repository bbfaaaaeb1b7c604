// Linux files that come back whole through devade-unpack: a tree packed by
// devade-pack with the Unix metadata extension (and without it), and
// archives whose links try to lead later entries elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "format/unix_metadata.h"
#include "tests/unpack/unpack_fixtures.h"

namespace {

using namespace unpack_test;
using Strings = std::vector<std::string>;

class UnpackUnix : public ScratchTest {
protected:
    void make_tree() {
        const std::string t = dir_ + "/tree";
        ASSERT_EQ(::mkdir(t.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((t + "/bin").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((t + "/private").c_str(), 0700), 0);
        write_bytes(t + "/bin/run.sh", bytes_of("#!/bin/sh\necho hi\n"));
        ::chmod((t + "/bin/run.sh").c_str(), 0755);
        write_bytes(t + "/data.txt", bytes_of(std::string(5000, 'd')));
        ASSERT_EQ(::link((t + "/data.txt").c_str(), (t + "/hard.txt").c_str()), 0);
        ASSERT_EQ(::symlink("data.txt", (t + "/relative").c_str()), 0);
        ASSERT_EQ(::symlink("/etc/hostname", (t + "/absolute").c_str()), 0);
        ASSERT_EQ(::symlink("missing", (t + "/dangling").c_str()), 0);
        ASSERT_EQ(::symlink("bin", (t + "/dirlink").c_str()), 0);
        write_bytes(t + "/read-only.txt", bytes_of("ro"));
        ::chmod((t + "/read-only.txt").c_str(), 0444);
        write_bytes(t + "/caf\xC3\xA9.txt", bytes_of("utf-8"));
        const timespec when[2] = {{981173106, 123456789}, {981173106, 123456789}};  // 2001-02-03 04:05:06 UTC
        ::utimensat(AT_FDCWD, (t + "/data.txt").c_str(), when, 0);
        ::utimensat(AT_FDCWD, (t + "/private").c_str(), when, 0);
    }
    int system_in_dir(const std::string& command) {
        return std::system(("cd '" + dir_ + "' && " + command).c_str());
    }
};

struct stat lstat_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

TEST_F(UnpackUnix, ATreeComesBackWholeWithTheExtension) {
    make_tree();
    ASSERT_EQ(system_in_dir("TZ=UTC " DEVADE_PACK_BINARY " -0 -q -o setup tree/"), 0);
    // Extracted under another time zone: the exact times are UTC.
    test_support::RunSpec spec;
    spec.program = DEVADE_UNPACK_BINARY;
    spec.args = {"-C", dir_ + "/out", dir_ + "/setup"};
    setenv("TZ", "America/New_York", 1);
    const RunResult r = test_support::run(spec);
    unsetenv("TZ");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(system_in_dir("diff -r --no-dereference tree out"), 0);
    for (const char* p : {"bin", "private", "bin/run.sh", "data.txt", "read-only.txt", "relative", "absolute",
                          "dangling", "dirlink", "caf\xC3\xA9.txt"}) {
        const struct stat a = lstat_of(dir_ + "/tree/" + p), b = lstat_of(dir_ + "/out/" + p);
        EXPECT_EQ(a.st_mode, b.st_mode) << p;
        if (!S_ISLNK(a.st_mode) && !S_ISDIR(a.st_mode)) {
            EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << p;
            EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << p;
        }
    }
    EXPECT_EQ(lstat_of(dir_ + "/out/private").st_mtim.tv_sec, 981173106);  // set once its contents were done
    EXPECT_EQ(lstat_of(dir_ + "/out/data.txt").st_ino, lstat_of(dir_ + "/out/hard.txt").st_ino);
    const RunResult l = unpack({"-l", dir_ + "/setup"});
    EXPECT_NE(l.out.find(" link      relative -> data.txt\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find(" hard link hard.txt link to data.txt\n"), std::string::npos) << l.out;
}

TEST_F(UnpackUnix, WithoutTheExtensionFilesComeBackByTheirMsDosFields) {
    make_tree();
    ASSERT_EQ(system_in_dir(DEVADE_PACK_BINARY " -0 -q --dos -o setup tree/ 2>/dev/null"), 0);
    const RunResult r = unpack({"-C", dir_ + "/out", dir_ + "/setup"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(exists(dir_ + "/out/relative"));                           // links were skipped
    EXPECT_EQ(lstat_of(dir_ + "/out/bin/run.sh").st_mode & 0111, 0u);       // no execute bits
    EXPECT_EQ(lstat_of(dir_ + "/out/read-only.txt").st_mode & 0222, 0u);    // read-only kept
    EXPECT_EQ(read_file(dir_ + "/out/hard.txt"), std::string(5000, 'd'));  // a copy
}

zuk::Entry with_unix(zuk::Entry e, UnixKind kind, const std::string& link = "", std::uint16_t mode = 0644) {
    UnixMetadata m;
    m.kind = kind;
    m.mode = mode;
    m.mtime_seconds = 981173106;
    m.link_length = static_cast<std::uint16_t>(link.size());
    link.copy(m.link, link.size());
    zuk::Bytes data(UNIX_METADATA_MAX_SIZE);
    data.resize(encode_unix_metadata(m, data.data()));
    e.header.extended_headers.push_back(data);
    return e;
}

TEST_F(UnpackUnix, ALinkFromTheArchiveIsNeverFollowedByALaterEntry) {
    const std::string outside = dir_ + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    const std::string sfx = dir_ + "/setup";
    write_bytes(sfx, elf_sfx(archive_of({
        with_unix(file_entry("EVIL", outside), UnixKind::symlink, outside),
        with_unix(file_entry("EVIL\\PLANTED.TXT", "planted"), UnixKind::file),
        with_unix(file_entry("DOT", ".."), UnixKind::symlink, ".."),
        with_unix(file_entry("DOT\\UP.TXT", "up"), UnixKind::file),
        with_unix(file_entry("FINE.TXT", "fine"), UnixKind::file, "", 0600)})));
    const RunResult r = unpack({"-C", dir_ + "/out", sfx});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("EVIL/PLANTED.TXT: the path passes through a symbolic link, skipped\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("DOT/UP.TXT: the path passes through a symbolic link, skipped\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(tree_of(outside), Strings{});
    EXPECT_FALSE(exists(dir_ + "/UP.TXT"));
    EXPECT_EQ(lstat_of(dir_ + "/out/FINE.TXT").st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISLNK(lstat_of(dir_ + "/out/EVIL").st_mode));
}

TEST_F(UnpackUnix, ExtensionsThatDontFitTheirEntryAreIgnored) {
    const zuk::Entry bad_crc = with_unix(file_entry("BADCRC.SH", "x"), UnixKind::file, "", 0755);
    zuk::Entry dir_on_file = with_unix(file_entry("DIRONFILE", "y"), UnixKind::directory, "", 0755);
    zuk::Entry wrong_target = with_unix(file_entry("WRONGLINK", "not the target"), UnixKind::symlink, "elsewhere");
    const std::string sfx = dir_ + "/setup";
    zuk::Bytes archive = archive_of({bad_crc, dir_on_file, wrong_target});
    // The first extension's mode, changed behind its trailer's back.
    const std::string bytes(archive.begin(), archive.end());
    archive[bytes.find("DEVADEUX") + 12] ^= 1;
    write_bytes(sfx, elf_sfx(archive));
    const RunResult r = unpack({"-C", dir_ + "/out", sfx});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lstat_of(dir_ + "/out/BADCRC.SH").st_mode & 0111, 0u);
    EXPECT_EQ(read_file(dir_ + "/out/DIRONFILE"), "y");
    EXPECT_TRUE(S_ISREG(lstat_of(dir_ + "/out/WRONGLINK").st_mode));
    EXPECT_EQ(read_file(dir_ + "/out/WRONGLINK"), "not the target");
}

// A file whose extension says later entries are hard links to it.
zuk::Entry linked_file(const std::string& name, const std::string& content) {
    zuk::Entry first = file_entry(name, content);
    UnixMetadata m;
    m.kind = UnixKind::file;
    m.flags = UNIX_FLAG_LINKED;
    m.mode = 0644;
    zuk::Bytes data(UNIX_METADATA_MAX_SIZE);
    data.resize(encode_unix_metadata(m, data.data()));
    first.header.extended_headers.push_back(data);
    return first;
}

TEST_F(UnpackUnix, AHardLinkToAnEntryNotExtractedFails) {
    const zuk::Entry first = linked_file("FIRST.TXT", "shared");
    const std::string sfx = dir_ + "/setup";
    write_bytes(sfx, elf_sfx(archive_of({first, with_unix(file_entry("SECOND.TXT", ""), UnixKind::hard_link, "FIRST.TXT")})));
    RunResult r = unpack({"-C", dir_ + "/all", sfx});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lstat_of(dir_ + "/all/FIRST.TXT").st_ino, lstat_of(dir_ + "/all/SECOND.TXT").st_ino);
    r = unpack({"-C", dir_ + "/some", sfx, "SECOND.TXT"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("SECOND.TXT: its hard link target FIRST.TXT was not extracted\n"), std::string::npos) << r.err;
    EXPECT_EQ(tree_of(dir_ + "/some"), Strings{});
}

// The same hard link twice: the second replaces a name that is already a
// link to the same file, a rename that succeeds and does nothing; its
// temporary name must not stay behind as a third name.
TEST_F(UnpackUnix, AHardLinkOverTheSameLinkLeavesNoTemporaryName) {
    const zuk::Entry link = with_unix(file_entry("H", ""), UnixKind::hard_link, "F");
    const std::string sfx = dir_ + "/setup";
    write_bytes(sfx, elf_sfx(archive_of({linked_file("F", "shared"), link, link})));
    const RunResult r = unpack({"-q", "--overwrite=always", "-C", dir_ + "/out", sfx});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tree_of(dir_ + "/out"), (Strings{"F", "H"}));
    EXPECT_EQ(lstat_of(dir_ + "/out/F").st_nlink, 2u);
    EXPECT_EQ(lstat_of(dir_ + "/out/F").st_ino, lstat_of(dir_ + "/out/H").st_ino);
}

}  // namespace
