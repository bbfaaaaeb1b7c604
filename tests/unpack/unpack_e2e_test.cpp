// devade-unpack seen from outside: started as a process on archives our
// writer makes, in a fresh directory; each test checks the exit status, the
// messages and what is on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/unpack/unpack_fixtures.h"

namespace {

using namespace unpack_test;
using Strings = std::vector<std::string>;

class Unpack : public ScratchTest {
protected:
    // Writes a file into the test's scratch directory and returns its full path, ready to be an
    // argument of unpack().
    std::string put(const std::string& name, const zuk::Bytes& bytes) {
        write_bytes(dir_ + "/" + name, bytes);
        return dir_ + "/" + name;
    }
};

// Tests below count on this order and these sizes: README.TXT is changed as entry 0, and the
// 100000 bytes of DEEP.BIN must come last for the truncated archive and the damaged header to hit
// their places. Each directory comes before what it holds.
std::vector<zuk::Entry> small_tree() {
    return {file_entry("README.TXT", "Read me.\n"), directory_entry("DOCS"),
            file_entry("DOCS\\NOTES.TXT", "Notes\n"), directory_entry("DOCS\\SUB"),
            file_entry("DOCS\\SUB\\DEEP.BIN", std::string(100000, '\x5A'))};
}

// --- Every container, the same archive -------------------------------------

TEST_F(Unpack, ElfMzBareAndStandardInputGiveTheSameEntries) {
    const zuk::Bytes archive = archive_of(small_tree());
    const std::string listed = unpack({"-l", put("bare.zuk", archive)}).out;
    // The bare archive's listing is the reference for all containers below. Without this check, a
    // listing that came out empty everywhere would count as agreement.
    ASSERT_NE(listed.find("DOCS/SUB/DEEP.BIN"), std::string::npos) << listed;
    const struct {
        const char* what;
        zuk::Bytes bytes;
        bool via_stdin;
    } cases[] = {
        {"ELF self-extractor", elf_sfx(archive), false},
        {"MZ self-extractor", mz_sfx(archive), false},
        {"bare archive", archive, false},
        {"bare archive on standard input", archive, true},
        {"ELF self-extractor on standard input", elf_sfx(archive), true},
        {"MZ self-extractor on standard input", mz_sfx(archive), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The file is written for the standard input cases too, but those pass "-" and feed the
        // same bytes through the pipe.
        const std::string file = put("in" + std::to_string(n), c.bytes);
        // A fresh output directory for each case, so that no file of an earlier case is in the way
        // or hides a missing one.
        const std::string out = dir_ + "/out" + std::to_string(n++);
        const std::string input(c.bytes.begin(), c.bytes.end());
        const std::string arg = c.via_stdin ? "-" : file;
        const RunResult l = unpack({"-l", arg}, "", c.via_stdin ? input : "");
        EXPECT_EQ(l.exit_code, 0) << c.what << l.err;
        EXPECT_EQ(l.out, listed) << c.what;
        const RunResult t = unpack({"-t", arg}, "", c.via_stdin ? input : "");
        EXPECT_EQ(t.exit_code, 0) << c.what << t.err;
        // The count takes in the two directory entries as well as the three files.
        EXPECT_NE(t.out.find("5 entries tested, all OK"), std::string::npos) << c.what << t.out;
        const RunResult x = unpack({"-C", out, arg}, "", c.via_stdin ? input : "");
        EXPECT_EQ(x.exit_code, 0) << c.what << x.err;
        // The tree is compared in name order with "/" after directories, not in the order of the
        // archive, where README.TXT comes first.
        EXPECT_EQ(tree_of(out), (Strings{"DOCS/", "DOCS/NOTES.TXT", "DOCS/SUB/", "DOCS/SUB/DEEP.BIN", "README.TXT"}))
            << c.what;
        EXPECT_EQ(read_file(out + "/DOCS/SUB/DEEP.BIN"), std::string(100000, '\x5A')) << c.what;
    }
}

TEST_F(Unpack, ExtractsWithTimesReadOnlyAndTheDirectoryMadeWhenMissing) {
    std::vector<zuk::Entry> entries = small_tree();
    entries[0].header.file_mode = 0x21;  // read-only
    // The flag has to go with the new name, since it makes the "/" in it a separator. No entry
    // exists for TOP, so extraction must make that directory by itself.
    entries[0].header.flags = 0x10;      // "/" separators
    entries[0].header.name = "TOP/README.TXT";
    const std::string sfx = put("setup", elf_sfx(archive_of(entries)));
    const std::string out = dir_ + "/new/deeper";
    const RunResult r = unpack({"-v", "-C", out, sfx});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Verbose output follows the archive's order and names its entries. TOP/ is made on the way
    // and has no line of its own.
    EXPECT_EQ(r.out, "TOP/README.TXT\nDOCS/\nDOCS/NOTES.TXT\nDOCS/SUB/\nDOCS/SUB/DEEP.BIN\n");
    EXPECT_EQ(read_file(out + "/TOP/README.TXT"), "Read me.\n");

    std::tm tm{};
    // Years count from 1900 and months from 0, so this is 15 June 2020, 10:20:30. It is taken as
    // local time, and -1 below lets mktime work out whether summer time applies.
    tm.tm_year = 120, tm.tm_mon = 5, tm.tm_mday = 15, tm.tm_hour = 10, tm.tm_min = 20, tm.tm_sec = 30;
    tm.tm_isdst = -1;
    const std::time_t expected = std::mktime(&tm);
    struct stat st {};
    ASSERT_EQ(::stat((out + "/DOCS/NOTES.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, expected);
    // The owner may write to an ordinary file, while the read-only one below has no write bit for
    // anyone. Checking both shows that the mode comes from the entry.
    EXPECT_NE(st.st_mode & 0200, 0u);
    ASSERT_EQ(::stat((out + "/TOP/README.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);  // read-only came back
    // No temporary file stays behind.
    for (const auto& p : tree_of(out)) EXPECT_EQ(p.find(".devade-unpack"), std::string::npos) << p;
}

// --- Patterns ----------------------------------------------------------------

TEST_F(Unpack, PatternsChooseByFullPathAndOneWithoutMatchFails) {
    const std::string sfx = put("setup", elf_sfx(archive_of(small_tree())));
    // "*" also runs across "/", so "*.TXT" finds DOCS/NOTES.TXT. A directory's name takes in all
    // that lies below it. Several patterns add up, and the result keeps the archive's order:
    // README.TXT comes first although "*DEEP*" was given first.
    const struct {
        Strings patterns;
        std::string listed;
    } cases[] = {
        {{"*.TXT"}, "README.TXT\nDOCS/NOTES.TXT\n"},
        {{"DOCS/SUB"}, "DOCS/SUB\nDOCS/SUB/DEEP.BIN\n"},
        {{"*DEEP*", "README.TXT"}, "README.TXT\nDOCS/SUB/DEEP.BIN\n"},
        {{"D?CS/[NX]*"}, "DOCS/NOTES.TXT\n"},
    };
    for (const auto& c : cases) {
        Strings args = {"-l", "--json", sfx};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        const RunResult r = unpack(args);
        EXPECT_EQ(r.exit_code, 0) << c.patterns[0] << r.err;
        std::string names;
        for (std::size_t p = 0; (p = r.out.find("{\"name\": \"", p)) != std::string::npos;) {
            // 10 is the length of the text searched for, which puts p on the first character of
            // the name. The name then runs to the next quote, which works because these names hold
            // no quotes.
            p += 10;
            names += r.out.substr(p, r.out.find('"', p) - p) + "\n";
        }
        EXPECT_EQ(names, c.listed) << c.patterns[0];
    }
    // Patterns heed case: "*.TXT" matches and "*.txt" doesn't. The one without a match turns the
    // exit status to 1 without stopping the extraction.
    const RunResult r = unpack({"-C", dir_ + "/out", sfx, "*.TXT", "*.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("devade-unpack: *.txt: no entry of the archive matches\n"), std::string::npos) << r.err;
    EXPECT_TRUE(exists(dir_ + "/out/README.TXT"));  // the pattern that matched still did its work
}

// --- Passwords -----------------------------------------------------------------

TEST_F(Unpack, GarbledEntriesNeedTheRightPasswordAndAWrongOneLeavesNothing) {
    // The long entry ends in other text than it repeats, so a tail that is lost or wrongly decoded
    // past the first stretch would show.
    std::vector<zuk::Entry> entries = {file_entry("A.TXT", std::string(70000, 'a') + "end"),
                                       file_entry("B.TXT", "bee")};
    for (auto& e : entries) e.password = "secret", e.header.garble_modifier = 0x5C;
    const std::string sfx = put("setup", elf_sfx(archive_of(entries)));
    // The line end is not part of the password: the entries were garbled with "secret" alone. The
    // wrong one differs just in the case of its first letter.
    write_bytes(dir_ + "/right", bytes_of("secret\n"));
    write_bytes(dir_ + "/wrong", bytes_of("Secret\n"));

    RunResult r = unpack({"--password-file=" + dir_ + "/right", "-C", dir_ + "/good", sfx});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir_ + "/good/A.TXT"), std::string(70000, 'a') + "end");
    EXPECT_EQ(read_file(dir_ + "/good/B.TXT"), "bee");

    r = unpack({"--password-file", dir_ + "/wrong", "-C", dir_ + "/bad", sfx});
    EXPECT_EQ(r.exit_code, 1);
    // The message names both causes because a CRC-32 mismatch looks the same for a wrong password
    // and for damaged data.
    EXPECT_NE(r.err.find("devade-unpack: A.TXT: wrong password or damaged data (CRC-32 mismatch)\n"),
              std::string::npos) << r.err;
    EXPECT_EQ(tree_of(dir_ + "/bad"), Strings{});  // not even a temporary file

    // The password from standard input, the archive from a file.
    r = unpack({"-t", "--password-file=-", sfx}, "", "secret\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;

    // No password and no terminal: said, and each garbled entry fails.
    r = unpack({"-t", sfx});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("garbled entries need a password: give it with --password-file=FILE"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("B.TXT: garbled, not tested without the password"), std::string::npos) << r.err;

    // An empty password file is reported as such, not treated like a password that was never
    // given.
    write_bytes(dir_ + "/empty", {});
    r = unpack({"-t", "--password-file=" + dir_ + "/empty", sfx});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("the password is empty"), std::string::npos) << r.err;
}

// --- Damage and the error paths -------------------------------------------------

TEST_F(Unpack, DamagedDataFailsThatEntryAloneAndLeavesNoFile) {
    std::vector<zuk::Entry> entries = {file_entry("GOOD1.TXT", "one"), file_entry("BAD.TXT", "two"),
                                       file_entry("GOOD2.TXT", "three")};
    // The data stays intact and just the stored CRC-32 is wrong, so the mismatch shows up once the
    // entry's data has been read. The entry sits in the middle to show that reading goes on after
    // it.
    entries[1].header.file_crc = 0x12345678;
    const std::string sfx = put("setup", elf_sfx(archive_of(entries)));
    RunResult r = unpack({"-C", dir_ + "/out", sfx});
    EXPECT_EQ(r.exit_code, 1);
    // The whole of standard error is compared: one line for the entry, then the closing count, in
    // the singular for 1.
    EXPECT_EQ(r.err, "devade-unpack: BAD.TXT: damaged data (CRC-32 mismatch)\n"
                     "devade-unpack: " + sfx + ": 1 failure\n");
    EXPECT_EQ(tree_of(dir_ + "/out"), (Strings{"GOOD1.TXT", "GOOD2.TXT"}));
    r = unpack({"-t", sfx});
    EXPECT_EQ(r.exit_code, 1);
    // With a failure, the "all OK" summary must not appear on standard output.
    EXPECT_EQ(r.out, "");
}

TEST_F(Unpack, ErrorPathsSayWhatIsWrongWithTheRightStatus) {
    const zuk::Bytes archive = archive_of(small_tree());
    const std::string sfx = put("setup", elf_sfx(archive));
    // Data is stored uncompressed here, so 5000 bytes off the end falls well inside the 100000 of
    // DEEP.BIN and leaves its header whole.
    zuk::Bytes truncated(archive.begin(), archive.end() - 5000);
    const std::string cut = put("cut.zuk", truncated);
    zuk::Bytes bad_header = archive;
    // The place is counted from the end: 4 bytes, the 100000 of data and 11 more. Another size for
    // the last entry in small_tree() would move it. One flipped bit is enough, as CRC-32 detects
    // any single-bit change.
    bad_header[archive.size() - 4 - 100011] ^= 0x01;  // inside the last header's name
    put("text.txt", bytes_of("just some text, not an archive at all\n"));
    put("plain", zuk::Bytes{});
    // Status 1 means that an archive or a file gave trouble, 2 that the command line itself is
    // wrong. In the last case the target lies below a regular file, so the directory can't be
    // made.
    const struct {
        const char* what;
        Strings args;
        int status;
        std::string message;
    } cases[] = {
        {"missing file", {"-t", dir_ + "/nothing"}, 1, dir_ + "/nothing: No such file or directory\n"},
        {"not an archive", {"-t", dir_ + "/text.txt"}, 1, "text.txt: not a ZUK archive or self-extractor\n"},
        {"empty file", {"-l", dir_ + "/plain"}, 1, "plain: not a ZUK archive or self-extractor\n"},
        {"a directory", {"-l", dir_}, 1, "Is a directory\n"},
        {"truncated", {"-t", cut}, 1, "DEEP.BIN: the archive ends inside this entry's data\ndevade-unpack: " + cut + ": 1 failure\n"},
        {"no archive named", {"-t"}, 2, "devade-unpack: no archive given\nTry 'devade-unpack --help'"},
        {"unknown option", {"--frob", sfx}, 2, "unknown option '--frob'"},
        {"output under a file", {"-C", sfx + "/sub", sfx}, 1, "setup/sub: Not a directory\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = unpack(c.args);
        EXPECT_EQ(r.exit_code, c.status) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        // Errors belong on standard error. Output piped to another program stays empty in all
        // these cases.
        EXPECT_EQ(r.out, "") << c.what;
    }
    // A header whose CRC-32 is wrong ends the reading; what came before it
    // was listed.
    const RunResult r = unpack({"-l", put("badhdr.zuk", bad_header)});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("damaged archive: header CRC-32 mismatch"), std::string::npos) << r.err;
    // The line end in the search text picks the line of the directory itself, the last entry
    // before the damaged header, and not that of a file below it.
    EXPECT_NE(r.out.find("DOCS/SUB\n"), std::string::npos) << r.out;
}

TEST_F(Unpack, UnwritableDirectoryFailsEachFileAndLeavesNothing) {
    const std::string sfx = put("setup", elf_sfx(archive_of({file_entry("A.TXT", "a"), file_entry("B.TXT", "b")})));
    const std::string out = dir_ + "/locked";
    // Mode 0555 lets the directory be entered and read but not written to. Such bits don't stop
    // root, so this test runs the program through its own helper instead of unpack().
    ASSERT_EQ(::mkdir(out.c_str(), 0555), 0);
    const RunResult r = unpack_without_override({"-C", out, sfx}, dir_);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("A.TXT: Permission denied\n"), std::string::npos) << r.err;
    // The second file gets its own message, so the first refusal doesn't end the run.
    EXPECT_NE(r.err.find("B.TXT: Permission denied\n"), std::string::npos) << r.err;
    ::chmod(out.c_str(), 0755);
    EXPECT_EQ(tree_of(out), Strings{});
}

TEST_F(Unpack, HelpAndVersion) {
    RunResult r = unpack({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    // rfind with position 0 can match at the very start only, which makes it a "begins with" test.
    EXPECT_EQ(r.out.rfind("Usage: devade-unpack [OPTION]... FILE [PATTERN]...\n", 0), 0u) << r.out;
    r = unpack({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    // The version number is left out, so a new release doesn't break the test.
    EXPECT_EQ(r.out.rfind("devade-unpack ", 0), 0u);
}

// --- Names that try to leave, links below the target ------------------------------

TEST_F(Unpack, StoredNamesNeverLeaveTheDirectory) {
    // Four ways out: a leading "..", an absolute path, a drive, and a ".." further in. The last
    // goes down into A and up twice, so it would end one level above the target. SAFE.TXT shows
    // that the remaining entries are still extracted.
    const std::string sfx = put("setup", elf_sfx(archive_of({
        file_entry("..\\ESCAPE1.TXT", "x"), file_entry("\\tmp\\ESCAPE2.TXT", "x"),
        file_entry("C:ESCAPE3.TXT", "x"), file_entry("A\\..\\..\\ESCAPE4.TXT", "x"),
        file_entry("SAFE.TXT", "safe")})));
    const std::string out = dir_ + "/out";
    const RunResult r = unpack({"-C", out, sfx});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("devade-unpack: ../ESCAPE1.TXT: stored name with \"..\" leads outside the directory, skipped\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("devade-unpack: /tmp/ESCAPE2.TXT: absolute stored name"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("devade-unpack: C:ESCAPE3.TXT: stored name with a drive"), std::string::npos) << r.err;
    // The count also covers ESCAPE4.TXT, whose message is not checked by itself.
    EXPECT_NE(r.err.find("4 failures"), std::string::npos) << r.err;
    EXPECT_EQ(tree_of(out), Strings{"SAFE.TXT"});
    // Listing the whole scratch directory would reveal a file written one level above out/, and
    // this is where ESCAPE1.TXT and ESCAPE4.TXT would land.
    EXPECT_EQ(tree_of(dir_), (Strings{"out/", "out/SAFE.TXT", "setup"}));
}

TEST_F(Unpack, ALinkBelowTheTargetIsNeverFollowedButTheTargetMayBeOne) {
    // LINK is a link in the middle of a path, FILELINK one at its end. They have different
    // outcomes: the first entry is skipped, the second takes the link's place.
    const std::string sfx = put("setup", elf_sfx(archive_of({
        file_entry("LINK\\INSIDE.TXT", "through the link"), file_entry("FILELINK", "over the link"),
        file_entry("REAL\\OK.TXT", "ok")})));
    const std::string outside = dir_ + "/outside";
    const std::string target = dir_ + "/real-target";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (target + "/LINK").c_str()), 0);
    // The link points to a file that doesn't exist yet. Writing through it would create "victim"
    // in outside/, where the check for an empty tree would find it.
    ASSERT_EQ(::symlink((outside + "/victim").c_str(), (target + "/FILELINK").c_str()), 0);
    // This link is the user's own choice with -C, so it is followed, unlike the links found below
    // it.
    ASSERT_EQ(::symlink(target.c_str(), (dir_ + "/chosen").c_str()), 0);

    const RunResult r = unpack({"-C", dir_ + "/chosen", "--overwrite=always", sfx});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("LINK/INSIDE.TXT: the path passes through a symbolic link, skipped\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(tree_of(outside), Strings{});  // nothing written through either link
    // The link named like a file is replaced as a name, never written through.
    struct stat st {};
    // lstat looks at the name itself. stat would follow a link left in place and so couldn't tell
    // that it had been replaced.
    ASSERT_EQ(::lstat((target + "/FILELINK").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(target + "/REAL/OK.TXT"), "ok");
}

// --- Existing files -------------------------------------------------------------------

TEST_F(Unpack, OverwritePolicies) {
    // The entry is from 2020; one existing file is older, one newer.
    const std::string sfx =
        put("setup", elf_sfx(archive_of({file_entry("OLD.TXT", "new content"), file_entry("NEW.TXT", "new content")})));
    // Each row is one way to give the policy and the full text expected on standard error. In the
    // last row both files exist but the note appears once, for the first of them.
    const struct {
        Strings options;
        bool old_replaced, new_replaced;
        std::string err;
    } cases[] = {
        {{"--overwrite=always"}, true, true, ""},
        {{"--overwrite=never"}, false, false, ""},
        {{"--overwrite=older"}, true, false, ""},
        // As tar users spell them.
        {{"--overwrite"}, true, true, ""},
        {{"-k"}, false, false, ""},
        {{"--keep-old-files"}, false, false, ""},
        {{}, false, false,
         "devade-unpack: OLD.TXT: exists; with no terminal to ask on, existing files are kept "
         "(--overwrite=always replaces them)\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = dir_ + "/out" + std::to_string(n++);
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        write_bytes(out + "/OLD.TXT", bytes_of("old"));
        write_bytes(out + "/NEW.TXT", bytes_of("old"));
        // utimensat takes the access time first and the modification time second. Both are set
        // alike, on either side of the entries' 2020, so that "older" replaces one file and keeps
        // the other.
        const timespec old_time[2] = {{946684800, 0}, {946684800, 0}};        // 2000
        const timespec new_time[2] = {{1893456000, 0}, {1893456000, 0}};      // 2030
        ::utimensat(AT_FDCWD, (out + "/OLD.TXT").c_str(), old_time, 0);
        ::utimensat(AT_FDCWD, (out + "/NEW.TXT").c_str(), new_time, 0);
        Strings args = c.options;
        args.insert(args.end(), {"-C", out, sfx});
        const RunResult r = unpack(args);
        // A file kept by policy is no failure, so the status is 0 in all rows.
        EXPECT_EQ(r.exit_code, 0) << c.err << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(out + "/OLD.TXT"), c.old_replaced ? "new content" : "old") << n;
        EXPECT_EQ(read_file(out + "/NEW.TXT"), c.new_replaced ? "new content" : "old") << n;
    }
}

TEST_F(Unpack, DryRunSaysWhatWouldHappenAndWritesNothing) {
    const std::string sfx = put("setup", elf_sfx(archive_of(small_tree())));
    // The pattern DOCS takes the directory and what is below it, so README.TXT is not mentioned.
    // The missing target is announced before the entries.
    RunResult r = unpack({"-n", "-C", dir_ + "/not-yet", sfx, "DOCS"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "directory " + dir_ + "/not-yet would be made\ndirectory DOCS\nextract DOCS/NOTES.TXT\n"
                     "directory DOCS/SUB\nextract DOCS/SUB/DEEP.BIN\n");
    EXPECT_FALSE(exists(dir_ + "/not-yet"));
    const std::string out = dir_ + "/out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    write_bytes(out + "/README.TXT", bytes_of("mine"));
    // Now one file exists and the other doesn't, which gives "replace" and "extract". No line for
    // DOCS appears, because its own entry is not among the patterns.
    r = unpack({"-n", "--overwrite=always", "-C", out, sfx, "README.TXT", "DOCS/NOTES.TXT"});
    EXPECT_EQ(r.out, "replace README.TXT\nextract DOCS/NOTES.TXT\n");
    EXPECT_EQ(tree_of(out), Strings{"README.TXT"});
}

// --- How names are shown ----------------------------------------------------------------

TEST_F(Unpack, NamesAreShownWithSlashesUtf8AndEscapedControls) {
    // One name with printable UTF-8 around a separator, which must be shown as it is, and two with
    // control characters. A raw line feed could otherwise pass for the end of a listing line.
    const std::string sfx = put("setup", elf_sfx(archive_of({
        file_entry("CAF\xC3\x89\\\xE6\x97\xA5.TXT", "utf-8"), file_entry("EVIL\x1B]0;pwned\x07.TXT", "x"),
        file_entry("LINE\nFEED.TXT", "y")})));
    RunResult r = unpack({"-l", sfx});
    EXPECT_EQ(r.exit_code, 0);
    // The space before and the line end after the name pin it down as the whole last column.
    EXPECT_NE(r.out.find(" CAF\xC3\x89/\xE6\x97\xA5.TXT\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" EVIL\\x1B]0;pwned\\x07.TXT\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" LINE\\x0AFEED.TXT\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
    r = unpack({"-l", "--json", sfx});
    // JSON doubles the backslash of the escape, so a JSON reader gets back the same \x1B text that
    // the plain listing shows.
    EXPECT_NE(r.out.find("\"name\": \"EVIL\\\\x1B]0;pwned\\\\x07.TXT\""), std::string::npos) << r.out;
    // The file on disk keeps its stored name.
    r = unpack({"-C", dir_ + "/out", sfx});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(exists(dir_ + "/out/EVIL\x1B]0;pwned\x07.TXT"));
    EXPECT_TRUE(exists(dir_ + "/out/CAF\xC3\x89/\xE6\x97\xA5.TXT"));
}

TEST_F(Unpack, OverridesAndEightBitControlsAreEscapedInEveryMode) {
    // A right-to-left override would show "EXE.TXT" as "TXT.EXE"; an 8-bit
    // CSI, raw or in UTF-8, is a terminal command.  Listing, test, extraction
    // and a report all show them escaped; the files keep their names.
    struct Case {
        std::string name, shown;
    };
    // Two literals are split before "2J" because a hex escape in C++ takes in all hex digits that
    // follow: "\x9B2" would be read as one number. The last name holds the byte alone, which is
    // not valid UTF-8.
    const Case cases[] = {
        {"RLO\xE2\x80\xAETXT.EXE", "RLO\\xE2\\x80\\xAETXT.EXE"},
        {"ISO\xE2\x81\xA6X\xE2\x81\xA9.TXT", "ISO\\xE2\\x81\\xA6X\\xE2\\x81\\xA9.TXT"},
        {"CSI\xC2\x9B" "2J.TXT", "CSI\\xC2\\x9B2J.TXT"},
        {"RAW\x9B" "2J.TXT", "RAW\\x9B2J.TXT"},
    };
    std::vector<zuk::Entry> entries;
    for (const Case& c : cases) entries.push_back(file_entry(c.name, "x"));
    const std::string sfx = put("setup", elf_sfx(archive_of(entries)));
    const RunResult listed = unpack({"-l", sfx});
    const RunResult tested = unpack({"-t", "-v", sfx});
    const RunResult extracted = unpack({"-v", "-C", dir_ + "/out", sfx});
    // This run must come after the extraction into the same directory: the files it reports as
    // kept are those the run before it made.
    const RunResult kept = unpack({"--overwrite=never", "-v", "-C", dir_ + "/out", sfx});
    for (const Case& c : cases) {
        EXPECT_NE(listed.out.find(" " + c.shown + "\n"), std::string::npos) << listed.out;
        EXPECT_NE(tested.out.find(c.shown + ": OK\n"), std::string::npos) << tested.out;
        EXPECT_NE(extracted.out.find(c.shown + "\n"), std::string::npos) << extracted.out;
        EXPECT_NE(kept.out.find("kept " + c.shown + " (exists)\n"), std::string::npos) << kept.out;
        EXPECT_TRUE(exists(dir_ + "/out/" + c.name)) << c.shown;
    }
    for (const RunResult* r : {&listed, &tested, &extracted, &kept}) {
        // The single byte 9B also catches the C2 9B form. The escaped text is plain ASCII and
        // can't match any of these.
        for (const char* raw : {"\xE2\x80\xAE", "\xE2\x81\xA6", "\xC2\x9B", "\x9B"})
            EXPECT_TRUE(r->out.find(raw) == std::string::npos && r->err.find(raw) == std::string::npos)
                << r->out << r->err;
    }
    // A report names the archive the same way.
    const std::string odd = dir_ + "/\xE2\x80\xAEpiz.EXE";
    const RunResult missing = unpack({"-l", odd});
    EXPECT_NE(missing.err.find("\\xE2\\x80\\xAEpiz.EXE"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.err.find("\xE2\x80\xAE"), std::string::npos) << missing.err;
}

TEST_F(Unpack, VerboseListingAddsHostAndComments) {
    std::vector<zuk::Entry> entries = {file_entry("A.TXT", "a")};
    entries[0].header.comment = "entry note";
    entries[0].header.host_os = 2;
    // The archive comment carries a terminal colour sequence. Its escape byte must be shown as
    // text, while its final line feed still ends the line.
    const std::string sfx = put("setup", elf_sfx(archive_of(entries, "Welcome\x1B[31m\n")));
    const RunResult r = unpack({"-l", "-v", sfx});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("(Linux self-extractor)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Welcome\\x1B[31m\n"), std::string::npos) << r.out;
    // One search text fixes the layout: host 2 shown as UNIX, then the name, then the entry's
    // comment on the next line, indented by four spaces.
    EXPECT_NE(r.out.find(" UNIX     A.TXT\n    entry note\n"), std::string::npos) << r.out;
}

}  // namespace
