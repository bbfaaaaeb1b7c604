// The module and devade-unpack on the same small archives: the stored names
// each refuses, the extension each takes from several in one header, and the
// hard links each makes, must be the same.  Also names with colons packed by
// devade-pack and read back by both.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/layout.h"
#include "format/unix_metadata.h"
#include "tests/support/module_runner.h"
#include "tests/unpack/unpack_fixtures.h"

namespace {

using namespace unpack_test;
using Strings = std::vector<std::string>;

zuk::Bytes extension(UnixKind kind, unsigned mode, const std::string& link = "", std::uint8_t flags = 0) {
    UnixMetadata m;
    m.kind = kind;
    m.flags = flags;
    m.mode = static_cast<std::uint16_t>(mode);
    m.mtime_seconds = 981173106;
    m.link_length = static_cast<std::uint16_t>(link.size());
    std::memcpy(m.link, link.data(), link.size());
    zuk::Bytes data(UNIX_METADATA_MAX_SIZE);
    data.resize(encode_unix_metadata(m, data.data()));
    return data;
}

zuk::Entry with(zuk::Entry e, std::vector<zuk::Bytes> extensions, std::uint8_t host_os = 0, std::uint8_t flags = 0) {
    e.header.extended_headers = std::move(extensions);
    e.header.host_os = host_os;
    e.header.flags = flags;
    return e;
}

struct stat lstat_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

class Agreement : public ScratchTest {
protected:
    // Both programs on `archive`: the module extracts with paths to mod/,
    // devade-unpack to unp/.
    void read_with_both(const zuk::Bytes& archive) {
        const std::string sfx = dir_ + "/SETUP.EXE";
        write_bytes(sfx, mz_sfx(archive));
        test_support::RunSpec spec;
        spec.argv0 = sfx;
        spec.args = {"-x", "-y", "mod/"};
        spec.cwd = dir_;
        module_ = test_support::run(spec);
        unpack_ = unpack({"-C", dir_ + "/unp", sfx});
    }
    RunResult module_, unpack_;
};

// A drive is a first character followed by ":", the module's own rule; a
// colon later in a path is an ordinary Linux name.
TEST_F(Agreement, OnlyTheStartOfAStoredPathCanNameADrive) {
    read_with_both(archive_of({file_entry("1:X.TXT", "1"), file_entry("C:Y.TXT", "c"),
                               file_entry("A\\B::C.TXT", "b"), file_entry("AB:C.TXT", "ab"),
                               file_entry("A\\X:Y\\Z.TXT", "z")}));
    const Strings expected = {"A/", "A/B::C.TXT", "A/X:Y/", "A/X:Y/Z.TXT", "AB:C.TXT"};
    EXPECT_EQ(tree_of(dir_ + "/mod"), expected);
    EXPECT_EQ(tree_of(dir_ + "/unp"), expected);
    EXPECT_EQ(module_.exit_code, 1);
    EXPECT_EQ(unpack_.exit_code, 1);
    for (const char* name : {"1:X.TXT", "C:Y.TXT"}) {
        EXPECT_NE(module_.out.find(std::string(name) + "      leads outside the target directory, Skipped " + name),
                  std::string::npos)
            << module_.out;
        EXPECT_NE(unpack_.err.find(std::string(name) + ": stored name with a drive leads outside the directory"),
                  std::string::npos)
            << unpack_.err;
    }
}

TEST_F(Agreement, NamesWithColonsArePackedAndComeBackThroughBoth) {
    const std::string tree = dir_ + "/tree";
    for (const char* d : {"/tree", "/tree/a", "/tree/a/x:y"}) ASSERT_EQ(::mkdir((dir_ + d).c_str(), 0755), 0);
    write_bytes(tree + "/a/B::Hooks::EndOfScope.3pm.gz", bytes_of("perl manual page"));
    write_bytes(tree + "/a/x:y/z", bytes_of("z"));
    write_bytes(tree + "/ab:c", bytes_of("ab"));
    // The module under test as the stub, so that the run below also works
    // where that module is another processor's, run through an emulator.
    const std::string pack = std::string(DEVADE_PACK_BINARY) + " -q --stub='" + test_support::module_binary() +
                             "' -o '" + dir_ + "/setup' '" + tree + "/'";
    ASSERT_EQ(std::system(pack.c_str()), 0);

    test_support::RunSpec spec;
    spec.program = dir_ + "/setup";
    spec.made_from_module = true;
    spec.args = {"-y", "mod/"};
    spec.cwd = dir_;
    const RunResult module = test_support::run(spec);
    EXPECT_EQ(module.exit_code, 0) << module.out;
    const RunResult unpacked = unpack({"-C", dir_ + "/unp", dir_ + "/setup"});
    EXPECT_EQ(unpacked.exit_code, 0) << unpacked.err;
    const Strings expected = {"a/", "a/B::Hooks::EndOfScope.3pm.gz", "a/x:y/", "a/x:y/z", "ab:c"};
    EXPECT_EQ(tree_of(dir_ + "/mod"), expected);
    EXPECT_EQ(tree_of(dir_ + "/unp"), expected);
    EXPECT_EQ(read_file(dir_ + "/unp/a/B::Hooks::EndOfScope.3pm.gz"), "perl manual page");
    EXPECT_EQ(read_file(dir_ + "/mod/a/x:y/z"), "z");

    // At the top of the stored path the same colon reads as a drive.
    for (const char* top : {"a:b", "1:x"}) {
        SCOPED_TRACE(top);
        write_bytes(tree + "/" + top, bytes_of("top"));
        const std::string refused = pack + " --force 2>'" + dir_ + "/err'";
        EXPECT_NE(std::system(refused.c_str()), 0);
        EXPECT_NE(read_file(dir_ + "/err").find("begins like a drive (\"" + std::string(top, 2) + "\")"),
                  std::string::npos)
            << read_file(dir_ + "/err");
        ::unlink((tree + "/" + top).c_str());
    }
}

// The first extended header that is a valid extension and agrees with its
// entry counts; one that fails only the agreement leaves room for a later
// one.  Every case ends in the mode of F.
TEST_F(Agreement, TheFirstExtensionThatPassesEveryCheckCounts) {
    zuk::Bytes version2 = extension(UnixKind::file, 0700);
    version2[8] = 2;
    const struct {
        const char* what;
        std::vector<zuk::Bytes> extensions;
    } cases[] = {
        {"a directory on a file, then a file", {extension(UnixKind::directory, 0700), extension(UnixKind::file, 0750)}},
        {"a hard link on a file with data, then a file",
         {extension(UnixKind::hard_link, 0700, "X"), extension(UnixKind::file, 0750)}},
        {"a symbolic link to other text, then a file",
         {extension(UnixKind::symlink, 0700, "other"), extension(UnixKind::file, 0750)}},
        {"another version, then a file", {version2, extension(UnixKind::file, 0750)}},
        {"a file, then another file", {extension(UnixKind::file, 0750), extension(UnixKind::file, 0700)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        read_with_both(archive_of({with(file_entry("F", "data"), c.extensions)}));
        EXPECT_EQ(module_.exit_code, 0) << module_.out;
        EXPECT_EQ(unpack_.exit_code, 0) << unpack_.err;
        EXPECT_EQ(lstat_of(dir_ + "/mod/F").st_mode & 07777, 0750u);
        EXPECT_EQ(lstat_of(dir_ + "/unp/F").st_mode & 07777, 0750u);
        test_support::remove_tree(dir_ + "/mod");
        test_support::remove_tree(dir_ + "/unp");
    }
}

// A hard link's name is read with its own entry's host and flags, as a name
// is, and must then be the earlier entry's name as read, byte for byte; that
// entry must carry flag 0x01 and its data must have passed its check.
TEST_F(Agreement, HardLinksAreMadeByOneRule) {
    const zuk::Bytes linked = extension(UnixKind::file, 0640, "", UNIX_FLAG_LINKED);
    const zuk::Bytes unlinked = extension(UnixKind::file, 0640);
    const auto link_to = [](const std::string& name, std::uint8_t host_os = 0, std::uint8_t flags = 0) {
        return with(file_entry("L.BIN", ""), {extension(UnixKind::hard_link, 0640, name)}, host_os, flags);
    };
    zuk::Entry damaged = with(file_entry("A.BIN", "shared"), {linked});
    damaged.header.file_crc = 0x12345678;
    const struct {
        const char* what;
        std::vector<zuk::Entry> entries;
        const char* target;  // where the linked file lands; nullptr: no link is made
    } cases[] = {
        {"plain", {with(file_entry("A.BIN", "shared"), {linked}), link_to("A.BIN")}, "A.BIN"},
        {"bit 7 cleared for another host", {with(file_entry("A.BIN", "shared"), {linked}), link_to("\xC1.BIN", 2)},
         "A.BIN"},
        {"bit 7 cleared in the file's name",
         {with(file_entry("\xC1.BIN", "shared"), {linked}, 2), link_to("A.BIN")}, "A.BIN"},
        {"bit 7 kept for MS-DOS", {with(file_entry("A.BIN", "shared"), {linked}), link_to("\xC1.BIN")}, nullptr},
        {"\"/\" is \"\\\" with flag 0x10",
         {with(file_entry("SUB\\A.BIN", "shared"), {linked}), link_to("SUB/A.BIN", 0, 0x10)}, "SUB/A.BIN"},
        {"\"/\" is no \"\\\" without it",
         {with(file_entry("SUB\\A.BIN", "shared"), {linked}), link_to("SUB/A.BIN")}, nullptr},
        {"the file's \"/\" read with its own flag",
         {with(file_entry("SUB/A.BIN", "shared"), {linked}, 0, 0x10), link_to("SUB\\A.BIN")}, "SUB/A.BIN"},
        {"a file without flag 0x01", {with(file_entry("A.BIN", "shared"), {unlinked}), link_to("A.BIN")}, nullptr},
        {"a file whose data failed its check", {damaged, link_to("A.BIN")}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        read_with_both(archive_of(c.entries));
        for (const std::string& out : {dir_ + "/mod/", dir_ + "/unp/"}) {
            SCOPED_TRACE(out);
            if (c.target != nullptr) {
                ASSERT_TRUE(exists(out + "L.BIN"));
                EXPECT_EQ(lstat_of(out + "L.BIN").st_ino, lstat_of(out + c.target).st_ino);
            } else {
                EXPECT_FALSE(exists(out + "L.BIN"));
            }
        }
        EXPECT_EQ(module_.exit_code, c.target != nullptr ? 0 : 1) << module_.out;
        EXPECT_EQ(unpack_.exit_code, c.target != nullptr ? 0 : 1) << unpack_.err;
        test_support::remove_tree(dir_ + "/mod");
        test_support::remove_tree(dir_ + "/unp");
    }
}

}  // namespace
