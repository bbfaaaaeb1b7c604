// Linux files that come back whole through devade-unpack: a tree packed by
// devade-pack with the Unix metadata extension (and without it), and
// archives whose links try to lead later entries elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "zuk/format/unix_metadata.h"
#include "tests/unpack/unpack_fixtures.h"

namespace {

using namespace unpack_test;
using Strings = std::vector<std::string>;

// Tests put an archive at dir_/setup, either by running the packer over make_tree's files or by
// encoding entries in memory. They then unpack it below the same dir_ and judge the result by
// inode, mode, time and content.
class UnpackUnix : public ScratchTest {
protected:
    // Returns void because the ASSERT macros leave a function with a plain return.
    void make_tree() {
        const std::string t = dir_ + "/tree";
        ASSERT_EQ(::mkdir(t.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((t + "/bin").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((t + "/private").c_str(), 0700), 0);
        write_bytes(t + "/bin/run.sh", bytes_of("#!/bin/sh\necho hi\n"));
        ::chmod((t + "/bin/run.sh").c_str(), 0755);
        write_bytes(t + "/data.txt", bytes_of(std::string(5000, 'd')));
        // A second name for data.txt's inode. The tests expect data.txt to be the stored file and
        // hard.txt the link.
        ASSERT_EQ(::link((t + "/data.txt").c_str(), (t + "/hard.txt").c_str()), 0);
        ASSERT_EQ(::symlink("data.txt", (t + "/relative").c_str()), 0);
        ASSERT_EQ(::symlink("/etc/hostname", (t + "/absolute").c_str()), 0);
        // The target doesn't exist, so a call that follows links would fail on this one.
        ASSERT_EQ(::symlink("missing", (t + "/dangling").c_str()), 0);
        ASSERT_EQ(::symlink("bin", (t + "/dirlink").c_str()), 0);
        // The content goes in before the mode becomes 0444, since a user other than root couldn't
        // open the file for writing afterwards.
        write_bytes(t + "/read-only.txt", bytes_of("ro"));
        ::chmod((t + "/read-only.txt").c_str(), 0444);
        // A hex escape takes in every hex digit that follows, so the literal works because a dot
        // comes after A9.
        write_bytes(t + "/caf\xC3\xA9.txt", bytes_of("utf-8"));
        // The two elements are access and modification time. The nanoseconds show whether the
        // fraction survives, which MS-DOS times can't carry. The times are set last because
        // writing content would replace them, and hard.txt gets data.txt's time through the shared
        // inode.
        const timespec when[2] = {{981173106, 123456789}, {981173106, 123456789}};  // 2001-02-03 04:05:06 UTC
        ::utimensat(AT_FDCWD, (t + "/data.txt").c_str(), when, 0);
        ::utimensat(AT_FDCWD, (t + "/private").c_str(), when, 0);
    }
    // The value is system()'s wait status, not an exit code, so callers compare it with 0 alone.
    // The command runs only if cd succeeds, and dir_ stands in single quotes, so it can't hold one
    // itself.
    int system_in_dir(const std::string& command) {
        return std::system(("cd '" + dir_ + "' && " + command).c_str());
    }
};

// Looks at a link itself, not at what it points to. The struct starts zeroed, so a path that isn't
// there reads as mode 0, which is no file type. The keyword struct is needed because stat also
// names a function.
struct stat lstat_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Packs under UTC, unpacks under New York time and compares the trees in three steps: names and
// contents by diff, modes and times by lstat, and links by inode and by the listing.
TEST_F(UnpackUnix, ATreeComesBackWholeWithTheExtension) {
    make_tree();
    // TZ=UTC holds for this one command. The binary's path is a string literal that the
    // preprocessor puts between its neighbours.
    ASSERT_EQ(system_in_dir("TZ=UTC " DEVADE_PACK_BINARY " -0 -q -o setup tree/"), 0);
    // Extracted under another time zone: the exact times are UTC.
    test_support::RunSpec spec;
    spec.program = DEVADE_UNPACK_BINARY;
    spec.args = {"-C", dir_ + "/out", dir_ + "/setup"};
    setenv("TZ", "America/New_York", 1);
    const RunResult r = test_support::run(spec);
    // Comes before the first ASSERT, so a failed run can't leave the time zone set for later tests
    // in this process.
    unsetenv("TZ");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // With --no-dereference links are compared by their targets, which the dangling one needs.
    // diff ignores modes and times, hence the loop below.
    EXPECT_EQ(system_in_dir("diff -r --no-dereference tree out"), 0);
    for (const char* p : {"bin", "private", "bin/run.sh", "data.txt", "read-only.txt", "relative", "absolute",
                          "dangling", "dirlink", "caf\xC3\xA9.txt"}) {
        const struct stat a = lstat_of(dir_ + "/tree/" + p), b = lstat_of(dir_ + "/out/" + p);
        EXPECT_EQ(a.st_mode, b.st_mode) << p;
        // make_tree fixes no time on links, and the one directory it gives a time is checked after
        // the loop.
        if (!S_ISLNK(a.st_mode) && !S_ISDIR(a.st_mode)) {
            EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << p;
            EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << p;
        }
    }
    EXPECT_EQ(lstat_of(dir_ + "/out/private").st_mtim.tv_sec, 981173106);  // set once its contents were done
    // The same inode proves a real link; diff would accept a copy with equal content.
    EXPECT_EQ(lstat_of(dir_ + "/out/data.txt").st_ino, lstat_of(dir_ + "/out/hard.txt").st_ino);
    const RunResult l = unpack({"-l", dir_ + "/setup"});
    EXPECT_NE(l.out.find(" link      relative -> data.txt\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find(" hard link hard.txt link to data.txt\n"), std::string::npos) << l.out;
}

TEST_F(UnpackUnix, WithoutTheExtensionFilesComeBackByTheirMsDosFields) {
    make_tree();
    // The --dos option leaves the extension out, and the packer's messages are thrown away.
    ASSERT_EQ(system_in_dir(DEVADE_PACK_BINARY " -0 -q --dos -o setup tree/ 2>/dev/null"), 0);
    const RunResult r = unpack({"-C", dir_ + "/out", dir_ + "/setup"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(exists(dir_ + "/out/relative"));                           // links were skipped
    EXPECT_EQ(lstat_of(dir_ + "/out/bin/run.sh").st_mode & 0111, 0u);       // no execute bits
    EXPECT_EQ(lstat_of(dir_ + "/out/read-only.txt").st_mode & 0222, 0u);    // read-only kept
    EXPECT_EQ(read_file(dir_ + "/out/hard.txt"), std::string(5000, 'd'));  // a copy
}

// Works on its own copy of the entry and returns it with one more extended header holding the
// encoded metadata. The fixed mtime is the one the directory test looks for later.
zuk::Entry with_unix(zuk::Entry e, UnixKind kind, const std::string& link = "", std::uint16_t mode = 0644) {
    UnixMetadata m;
    m.kind = kind;
    m.mode = mode;
    m.mtime_seconds = 981173106;
    m.link_length = static_cast<std::uint16_t>(link.size());
    // copy() writes no terminating zero, so link_length alone marks the end. The target has to fit
    // m.link.
    link.copy(m.link, link.size());
    // Allocated at the largest size, then cut to the length the encoder returns.
    zuk::Bytes data(UNIX_METADATA_MAX_SIZE);
    data.resize(encode_unix_metadata(m, data.data()));
    e.header.extended_headers.push_back(data);
    return e;
}

// Tries an absolute link and a relative one. Unpacked below dir_/out, DOT points at dir_, so
// DOT\UP.TXT would land at dir_/UP.TXT if the link were followed.
TEST_F(UnpackUnix, ALinkFromTheArchiveIsNeverFollowedByALaterEntry) {
    const std::string outside = dir_ + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    const std::string sfx = dir_ + "/setup";
    // A link entry carries its target twice, as content and in the extension, and the two must
    // agree for a link to be made. The link comes before the file that goes through it.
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
    // The messages alone don't show that nothing was written, so both places the links lead to are
    // looked at.
    EXPECT_EQ(tree_of(outside), Strings{});
    EXPECT_FALSE(exists(dir_ + "/UP.TXT"));
    // An entry after the skipped ones is still extracted, with its own mode.
    EXPECT_EQ(lstat_of(dir_ + "/out/FINE.TXT").st_mode & 07777, 0600u);
    // The link itself is made; what is refused is a path that goes through it.
    EXPECT_TRUE(S_ISLNK(lstat_of(dir_ + "/out/EVIL").st_mode));
}

// Three mismatches: a damaged extension, a directory kind on an entry with file content, and a
// link target that differs from the content. Each entry comes back as a plain file, and the exit
// code stays 0.
TEST_F(UnpackUnix, ExtensionsThatDontFitTheirEntryAreIgnored) {
    // Mode 0755 is chosen so that an extension wrongly accepted would show up as execute bits.
    const zuk::Entry bad_crc = with_unix(file_entry("BADCRC.SH", "x"), UnixKind::file, "", 0755);
    zuk::Entry dir_on_file = with_unix(file_entry("DIRONFILE", "y"), UnixKind::directory, "", 0755);
    zuk::Entry wrong_target = with_unix(file_entry("WRONGLINK", "not the target"), UnixKind::symlink, "elsewhere");
    const std::string sfx = dir_ + "/setup";
    zuk::Bytes archive = archive_of({bad_crc, dir_on_file, wrong_target});
    // The first extension's mode, changed behind its trailer's back.
    const std::string bytes(archive.begin(), archive.end());
    // The first marker found belongs to BADCRC.SH, the first entry. The marker is 8 bytes long, so
    // the changed byte is the one 4 bytes after its end.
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
    // with_unix leaves the flags alone, so this entry is built by hand.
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
    // The failed link leaves no empty file behind either.
    EXPECT_EQ(tree_of(dir_ + "/some"), Strings{});
}

// The same hard link twice: the second replaces a name that is already a
// link to the same file, a rename that succeeds and does nothing; its
// temporary name must not stay behind as a third name.
TEST_F(UnpackUnix, AHardLinkOverTheSameLinkLeavesNoTemporaryName) {
    const zuk::Entry link = with_unix(file_entry("H", ""), UnixKind::hard_link, "F");
    const std::string sfx = dir_ + "/setup";
    write_bytes(sfx, elf_sfx(archive_of({linked_file("F", "shared"), link, link})));
    // The third entry finds H already there, so it needs this overwrite rule to replace it without
    // a question.
    const RunResult r = unpack({"-q", "--overwrite=always", "-C", dir_ + "/out", sfx});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tree_of(dir_ + "/out"), (Strings{"F", "H"}));
    // F and H make two; a temporary name left behind would raise the count to 3.
    EXPECT_EQ(lstat_of(dir_ + "/out/F").st_nlink, 2u);
    EXPECT_EQ(lstat_of(dir_ + "/out/F").st_ino, lstat_of(dir_ + "/out/H").st_ino);
}

// devade-unpack as `user` (given the scratch directory) or as this
// process's user, with `umask`.
RunResult unpack_with(const std::vector<std::string>& args, const std::string& dir,
                      const std::optional<test_support::User>& user, mode_t umask) {
    test_support::RunSpec spec;
    spec.program = DEVADE_UNPACK_BINARY;
    spec.args = args;
    spec.cwd = dir;
    spec.umask = static_cast<int>(umask);
    if (user) {
        // Handed over before the run, because the child has to create its output in there as that
        // user.
        test_support::give_to(dir, *user);
        test_support::run_as(spec, *user, umask);
    }
    return test_support::run(spec);
}

// An archive's ".ssh" 0777 extracted into a home that has one at 0700: the
// home's stays as it was under every overwrite rule.  A directory this run
// made gets its entry's mode and time, also one made as the parent of an
// earlier file.
TEST_F(UnpackUnix, ADirectoryThatWasThereKeepsItsModeOwnerAndTime) {
    const std::optional<test_support::User> user = test_support::unprivileged_user();
    // GTEST_SKIP returns from the test, so user holds a value from here on.
    if (!user) GTEST_SKIP() << "no user other than root to run devade-unpack as";
    // The file in made/ comes before the entry for made itself, so the directory is first created
    // as a parent, and its mode and time have to be applied afterwards.
    write_bytes(dir_ + "/setup", elf_sfx(archive_of({
        with_unix(directory_entry(".ssh"), UnixKind::directory, "", 0777),
        with_unix(file_entry("made/f.txt", "f"), UnixKind::file),
        with_unix(directory_entry("made"), UnixKind::directory, "", 0750),
        with_unix(directory_entry("new"), UnixKind::directory, "", 0705)})));
    for (const char* rule : {"never", "always", "older"}) {
        SCOPED_TRACE(rule);
        // A home for each rule, so that no run sees what another one left.
        const std::string home = dir_ + "/home-" + rule;
        ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((home + "/.ssh").c_str(), 0700), 0);
        // Differs from the entries' 981173106 in seconds and nanoseconds, so a time wrongly
        // applied to .ssh would show.
        const timespec when[2] = {{1500000000, 7}, {1500000000, 7}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (home + "/.ssh").c_str(), when, 0), 0);
        const RunResult r =
            unpack_with({"-C", home, std::string("--overwrite=") + rule, dir_ + "/setup"}, dir_, user, 022);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const struct stat ssh = lstat_of(home + "/.ssh");
        EXPECT_EQ(ssh.st_mode & 07777, 0700u);
        EXPECT_EQ(ssh.st_mtim.tv_sec, 1500000000);
        EXPECT_EQ(ssh.st_mtim.tv_nsec, 7);
        EXPECT_EQ(ssh.st_uid, user->uid);
        const struct stat made = lstat_of(home + "/made");
        // The run's umask of 022 takes nothing from 0750 or 0705, so both are expected as stored.
        EXPECT_EQ(made.st_mode & 07777, 0750u);
        // Creating f.txt changes its parent's time, so this holds only if the time is set after
        // the file is in place.
        EXPECT_EQ(made.st_mtim.tv_sec, 981173106);
        EXPECT_EQ(lstat_of(home + "/new").st_mode & 07777, 0705u);
    }
}

// The stored bits less the umask for a user other than root, as tar gives
// them; exactly with -p, and always for root.  A file never gets set-user-ID,
// set-group-ID or sticky; a directory keeps sticky and set-group-ID.
TEST_F(UnpackUnix, ModesAreAppliedLessTheUmaskUnlessRootOrPreserved) {
    const std::optional<test_support::User> user = test_support::unprivileged_user();
    if (!user) GTEST_SKIP() << "no user other than root to run devade-unpack as";
    write_bytes(dir_ + "/setup", elf_sfx(archive_of({
        with_unix(file_entry("open", "o"), UnixKind::file, "", 0666),
        with_unix(file_entry("suid", "s"), UnixKind::file, "", 06755),
        with_unix(file_entry("sticky", "t"), UnixKind::file, "", 01644),
        with_unix(directory_entry("all"), UnixKind::directory, "", 0777),
        with_unix(directory_entry("tmp"), UnixKind::directory, "", 01777),
        with_unix(directory_entry("team"), UnixKind::directory, "", 02775),
        with_unix(directory_entry("odd"), UnixKind::directory, "", 04755)})));
    // Rows are filled by position, and the expected modes follow the order of the entries above.
    // In the first row, open is 0666 less 077, which gives 0600; suid loses its 06000 and then the
    // umask, 06755 to 0755 to 0700; team keeps set-group-ID, 02775 to 02700.
    struct Case {
        bool as_root;
        bool preserve;
        mode_t umask;
        unsigned open, suid, sticky, all, tmp, team, odd;
    };
    const Case cases[] = {
        {false, false, 077, 0600, 0700, 0600, 0700, 01700, 02700, 0700},
        {false, false, 022, 0644, 0755, 0644, 0755, 01755, 02755, 0755},
        {false, true, 077, 0666, 0755, 0644, 0777, 01777, 02775, 0755},
        {true, false, 077, 0666, 0755, 0644, 0777, 01777, 02775, 0755},
    };
    for (const Case& c : cases) {
        // Run by an ordinary user, this row would have the umask applied and its numbers wouldn't
        // hold.
        if (c.as_root && ::geteuid() != 0) continue;
        // The umask is printed in decimal, so 077 gives out-user-63 and 022 gives out-user-18. The
        // names differ for each case, so each one starts with fresh files.
        const std::string out = dir_ + "/out-" + (c.as_root ? "root" : "user") + (c.preserve ? "-p-" : "-") +
                                std::to_string(c.umask);
        SCOPED_TRACE(out);
        std::vector<std::string> args = {"-C", out, dir_ + "/setup"};
        if (c.preserve) args.insert(args.begin(), "--preserve-permissions");
        const RunResult r = unpack_with(args, dir_, c.as_root ? std::nullopt : user, c.umask);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(lstat_of(out + "/open").st_mode & 07777, c.open);
        EXPECT_EQ(lstat_of(out + "/suid").st_mode & 07777, c.suid);
        EXPECT_EQ(lstat_of(out + "/sticky").st_mode & 07777, c.sticky);
        EXPECT_EQ(lstat_of(out + "/all").st_mode & 07777, c.all);
        EXPECT_EQ(lstat_of(out + "/tmp").st_mode & 07777, c.tmp);
        EXPECT_EQ(lstat_of(out + "/team").st_mode & 07777, c.team);
        EXPECT_EQ(lstat_of(out + "/odd").st_mode & 07777, c.odd);
    }
    // -p belongs to extraction.
    const RunResult listed = unpack({"-l", "-p", dir_ + "/setup"});
    // Wrong usage gives 2, unlike the 1 for entries that couldn't be extracted.
    EXPECT_EQ(listed.exit_code, 2);
    EXPECT_NE(listed.err.find("--preserve-permissions goes with extraction"), std::string::npos) << listed.err;
}

// What the packing tool stores for a reader made for MS-DOS: read-only on a
// file whose owner can't write it, never on a directory (MS-DOS lets files
// be made in a read-only directory, so it would carry nothing over); link
// entries are never garbled, also in an archive with a password, and a hard
// link carries its file's mode.
TEST_F(UnpackUnix, ReadOnlyMarksFilesNotDirectoriesAndLinksAreNeverGarbled) {
    const std::string t = dir_ + "/tree";
    ASSERT_EQ(::mkdir(t.c_str(), 0755), 0);
    // mkdir takes the umask off, but 0555 has no write bits for the usual 022 to remove. The files
    // get their modes by chmod, which ignores the umask.
    ASSERT_EQ(::mkdir((t + "/ro-dir").c_str(), 0555), 0);
    write_bytes(t + "/ro.txt", bytes_of("ro"));
    ASSERT_EQ(::chmod((t + "/ro.txt").c_str(), 0444), 0);
    write_bytes(t + "/rw.txt", bytes_of("rw"));
    ASSERT_EQ(::chmod((t + "/rw.txt").c_str(), 0640), 0);
    ASSERT_EQ(::link((t + "/rw.txt").c_str(), (t + "/xhard.txt").c_str()), 0);
    ASSERT_EQ(::symlink("rw.txt", (t + "/link").c_str()), 0);
    write_bytes(dir_ + "/pw", bytes_of("secret\n"));
    ASSERT_EQ(system_in_dir(DEVADE_PACK_BINARY " -q --password-file=pw -o setup tree/"), 0);
    // No password is given here, and the listing must still succeed.
    const RunResult l = unpack({"-l", "--json", dir_ + "/setup"});
    ASSERT_EQ(l.exit_code, 0) << l.err;
    // Relies on one JSON object to a line with the name first. An unknown name gives an empty
    // string, in which no facts are found, so the check below fails.
    auto line_of = [&](const std::string& name) {
        const std::size_t at = l.out.find("{\"name\": \"" + name + "\"");
        return at == std::string::npos ? std::string() : l.out.substr(at, l.out.find('\n', at) - at);
    };
    struct Want {
        const char* name;
        // Searched for as one piece of text, so the order and spacing of the fields count too.
        const char* facts;
    };
    // The attributes are sums of MS-DOS bits: 1 read-only, 16 directory, 32 archive. So ro.txt has
    // 32 + 1 = 33, while ro-dir stays at 16 although its mode is 0555.
    for (const Want& w : {Want{"ro-dir", "\"garbled\": false, \"host\": \"MS-DOS\", \"dos_attributes\": 16, \"mode\": \"0555\""},
                          Want{"ro.txt", "\"garbled\": true, \"host\": \"MS-DOS\", \"dos_attributes\": 33, \"mode\": \"0444\""},
                          Want{"rw.txt", "\"garbled\": true, \"host\": \"MS-DOS\", \"dos_attributes\": 32, \"mode\": \"0640\""},
                          Want{"xhard.txt", "\"garbled\": false, \"host\": \"MS-DOS\", \"dos_attributes\": 32, \"mode\": \"0640\""},
                          Want{"link", "\"garbled\": false, \"host\": \"MS-DOS\", \"dos_attributes\": 32, \"mode\": \"0777\""}})
        EXPECT_NE(line_of(w.name).find(w.facts), std::string::npos) << w.name << "\n" << l.out;
}

}  // namespace
