// Linux trees through devade-pack and the self-extractor with the Unix
// metadata extension: a real tree packed under one time zone and extracted
// under another comes back whole (modes, links, exact times); the same
// archive with its extensions made unreadable gives what a reader without
// them gives, printing the same; hard links are stored once.
#ifdef DEVADE_PACK_BINARY

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zuk/format/unix_metadata.h"
#include "tests/support/output_text.h"
#include "tests/support/run_process.h"
#include "tests/support/archive_builder.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::RunSpec;

// Time zone rules written out, so that no zone database is needed.
const char* const PACK_ZONE = "TZ=UTC0";
const char* const EXTRACT_ZONE = "TZ=EST5EDT,M3.2.0,M11.1.0";

RunResult run_in_zone(const char* zone, const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd) {
    RunSpec spec;
    spec.program = "/usr/bin/env";
    spec.args = {zone, program};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.cwd = cwd;
    // Modes come back less the umask for a user other than root: none here,
    // so that the stored bits come back whoever runs the tests.
    spec.umask = 0;
    return test_support::run(spec);
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string noise(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

void put_file(const std::string& path, const std::string& content, unsigned mode) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void set_time(const std::string& path, std::int64_t seconds, long nanoseconds) {
    struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What a path is, as lstat and readlink see it.
struct PathFacts {
    char type = '?';  // f file, d directory, l link
    unsigned mode = 0;
    std::string target;
    std::int64_t seconds = 0;
    long nanoseconds = 0;
    ino_t inode = 0;
    nlink_t links = 0;
};

std::map<std::string, PathFacts> facts_below(const std::string& root) {
    std::map<std::string, PathFacts> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
        PathFacts f;
        f.type = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : S_ISREG(st.st_mode) ? 'f' : '?';
        f.mode = st.st_mode & 07777;
        if (f.type == 'l') f.target = fs::read_symlink(it->path()).string();
        f.seconds = st.st_mtim.tv_sec;
        f.nanoseconds = st.st_mtim.tv_nsec;
        f.inode = st.st_ino;
        f.links = st.st_nlink;
        all[it->path().lexically_relative(root).string()] = f;
    }
    return all;
}

// Every byte run "DEVADEUX" in the file loses its last letter: each
// extension then fails its signature and is ignored.
void spoil_extensions(const std::string& path) {
    zuk::Bytes bytes = zuk::read_file(path);
    const std::string signature = "DEVADEUX";
    auto at = bytes.begin();
    int spoiled = 0;
    while ((at = std::search(at, bytes.end(), signature.begin(), signature.end())) != bytes.end()) {
        at[7] = 'x';
        ++spoiled;
    }
    ASSERT_GT(spoiled, 0);
    zuk::write_file(path, bytes);
}

// The mode of every valid extension in the file, each found by its
// signature, with the size before it and the trailer after it.
std::vector<unsigned> stored_modes(const std::string& path) {
    const zuk::Bytes bytes = zuk::read_file(path);
    const std::string signature = "DEVADEUX";
    std::vector<unsigned> modes;
    for (auto at = bytes.begin() + 2; (at = std::search(at, bytes.end(), signature.begin(), signature.end())) != bytes.end();
         ++at) {
        const std::size_t size = at[-2] | at[-1] << 8;
        if (static_cast<std::size_t>(bytes.end() - at) < size + 4) continue;
        const unsigned char* data = &*at;
        const std::uint32_t trailer = data[size] | data[size + 1] << 8 | data[size + 2] << 16 |
                                      static_cast<std::uint32_t>(data[size + 3]) << 24;
        UnixMetadata m;
        if (parse_unix_metadata(data, size, trailer, zuk::crc32(data, size), &m)) modes.push_back(m.mode);
    }
    return modes;
}

class UnixRoundTrip : public testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::make_temp_dir("unix");
        src_ = dir_ + "/src";
        build_tree();
    }
    void TearDown() override {
        if (!HasFailure()) test_support::remove_tree(dir_);
    }

    // Executables and scripts, relative, absolute and dangling links, a link
    // to a directory, three names of one file, empty directories, a
    // read-only file, a private directory, UTF-8 names, the special bits, and
    // times outside the DOS stamp's years, every time with nanoseconds.
    void build_tree() {
        put_file(src_ + "/bin/run.sh", "#!/bin/sh\necho run\n", 0755);
        put_file(src_ + "/bin/tool", noise(3000, 1), 0755);
        put_file(src_ + "/bin/setuid-tool", noise(100, 2), 04755);
        put_file(src_ + "/lib/libfoo.so.1.2", noise(5000, 3), 0644);
        fs::create_symlink("libfoo.so.1.2", src_ + "/lib/libfoo.so.1");
        fs::create_symlink("libfoo.so.1", src_ + "/lib/libfoo.so");
        fs::create_symlink("/nonexistent/devade/absolute", src_ + "/absolute-link");
        fs::create_symlink("missing/file", src_ + "/dangling-link");
        put_file(src_ + "/docs/readme.txt", "Read me.\n", 0644);
        fs::create_symlink("docs", src_ + "/docs-link");
        put_file(src_ + "/data/big.bin", noise(60000, 4), 0640);
        fs::create_hard_link(src_ + "/data/big.bin", src_ + "/data/big-again.bin");
        fs::create_directories(src_ + "/other");
        fs::create_hard_link(src_ + "/data/big.bin", src_ + "/other/big-elsewhere.bin");
        fs::create_directories(src_ + "/empty/nested");
        ASSERT_EQ(::chmod((src_ + "/empty/nested").c_str(), 0750), 0);
        put_file(src_ + "/read-only.txt", "Do not change.\n", 0444);
        put_file(src_ + "/private/secret.txt", "s3cret\n", 0600);
        put_file(src_ + "/donn\xC3\xA9" "es/\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9\n", 0644);
        put_file(src_ + "/old.txt", "1975\n", 0644);
        put_file(src_ + "/future.txt", "2200\n", 0644);
        fs::create_directories(src_ + "/shared-tmp");
        ASSERT_EQ(::chmod((src_ + "/shared-tmp").c_str(), 01777), 0);
        ASSERT_EQ(::chmod((src_ + "/private").c_str(), 0700), 0);

        // Times last, deepest first, so that nothing made afterwards moves them.
        std::vector<std::string> paths;
        for (const auto& [path, facts] : facts_below(src_)) paths.push_back(path);
        std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
            return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
        });
        std::int64_t t = 1700000000;
        for (const std::string& path : paths) {
            t += 3601;
            set_time(src_ + "/" + path, t, 123456789 + t % 1000);
        }
        set_time(src_ + "/old.txt", 170000000, 5);           // 1975
        set_time(src_ + "/future.txt", 7258118400LL, 999999999);  // 2200
    }

    std::string dir_;
    std::string src_;
};

TEST_F(UnixRoundTrip, ARealTreeComesBackWholeUnderAnotherTimeZone) {
    const RunResult packed = run_in_zone(PACK_ZONE, DEVADE_PACK_BINARY, {"-q", "-o", "setup", "src"}, dir_);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    EXPECT_EQ(test_support::without_stub_warnings(packed.err), "");  // nothing skipped, no time held at the DOS range
    const std::vector<unsigned> modes = stored_modes(dir_ + "/setup");
    EXPECT_EQ(modes.size(), facts_below(src_).size());
    EXPECT_EQ(std::count(modes.begin(), modes.end(), 04755u), 1);  // set-user-ID is stored
    EXPECT_EQ(std::count(modes.begin(), modes.end(), 01777u), 1);  // and sticky
    const RunResult extracted = run_in_zone(EXTRACT_ZONE, dir_ + "/setup", {"-x", "-y", "out/"}, dir_);
    ASSERT_EQ(extracted.exit_code, 0) << extracted.out;

    RunSpec diff;
    diff.program = "/usr/bin/diff";
    diff.args = {"-r", "--no-dereference", "src", "out"};
    diff.cwd = dir_;
    const RunResult compared = test_support::run(diff);
    EXPECT_EQ(compared.exit_code, 0) << compared.out << compared.err;

    const auto before = facts_below(src_);
    const auto after = facts_below(dir_ + "/out");
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [path, want] : before) {
        ASSERT_TRUE(after.count(path)) << path;
        const PathFacts& got = after.at(path);
        EXPECT_EQ(got.type, want.type) << path;
        EXPECT_EQ(got.target, want.target) << path;
        EXPECT_EQ(got.seconds, want.seconds) << path;
        EXPECT_EQ(got.nanoseconds, want.nanoseconds) << path;
        // A link's own bits are always 0777; a file never gets set-user-ID,
        // set-group-ID or sticky, a directory keeps sticky and set-group-ID.
        if (got.type != 'l') {
            EXPECT_EQ(got.mode, want.mode & (got.type == 'd' ? 03777u : 0777u)) << path;
        }
    }
    const PathFacts& first = after.at("data/big.bin");
    EXPECT_EQ(first.links, 3u);
    EXPECT_EQ(after.at("data/big-again.bin").inode, first.inode);
    EXPECT_EQ(after.at("other/big-elsewhere.bin").inode, first.inode);

    RunSpec script;
    script.program = dir_ + "/out/bin/run.sh";
    EXPECT_EQ(test_support::run(script).out, "run\n");
}

TEST_F(UnixRoundTrip, WithTheExtensionIgnoredTheArchiveReadsAsSpecifiedAndPrintsTheSame) {
    // Without the security envelope, which would refuse the spoiled copy.
    ASSERT_EQ(run_in_zone(PACK_ZONE, DEVADE_PACK_BINARY,
                          {"-q", "--format=mz", "--no-envelope", "-o", "SETUP.EXE", "src"}, dir_)
                  .exit_code,
              0);
    fs::copy_file(dir_ + "/SETUP.EXE", dir_ + "/PLAIN.EXE");
    spoil_extensions(dir_ + "/PLAIN.EXE");
    auto run_as = [this](const std::string& own_file, const std::vector<std::string>& args) {
        RunSpec spec;
        spec.argv0 = "./" + own_file;
        spec.args = args;
        spec.cwd = dir_;
        return test_support::run(spec);
    };
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-v"}, {"-t"}, {"-x", "-y", "out/"}}) {
        const RunResult with = run_as("SETUP.EXE", args);
        fs::remove_all(dir_ + "/out");
        const RunResult without = run_as("PLAIN.EXE", args);
        EXPECT_EQ(with.exit_code, 0) << with.out;
        EXPECT_EQ(without.exit_code, 0) << without.out;
        EXPECT_EQ(without.out.substr(without.out.find("Archive date")),
                  with.out.substr(with.out.find("Archive date")))
            << args[0];
    }

    // Regular files with their data; a symbolic link as a small file that
    // says where it pointed; a hard link's later names empty; no link at all.
    const auto after = facts_below(dir_ + "/out");
    for (const auto& [path, want] : facts_below(src_)) {
        ASSERT_TRUE(after.count(path)) << path;
        const PathFacts& got = after.at(path);
        const std::string out_path = dir_ + "/out/" + path;
        if (want.type == 'd') {
            EXPECT_EQ(got.type, 'd') << path;
            continue;
        }
        EXPECT_EQ(got.type, 'f') << path;
        EXPECT_EQ(got.links, 1u) << path;
        // The first name in byte order holds the data.
        std::string expected = file_text(src_ + "/" + path);
        if (want.type == 'l') expected = want.target;
        if (path == "data/big.bin" || path == "other/big-elsewhere.bin") expected = "";
        const std::string got_text = file_text(out_path);
        EXPECT_TRUE(got_text == expected) << path << ": " << got_text.size() << " bytes, not " << expected.size();
    }
    EXPECT_EQ(after.at("read-only.txt").mode & 0222, 0u);
    EXPECT_EQ(after.at("bin/run.sh").mode & 0111, 0u);  // nothing but the DOS attributes
}

TEST_F(UnixRoundTrip, ForDosNoExtensionIsWrittenAndLinksAreSkipped) {
    const RunResult packed = run_in_zone(PACK_ZONE, DEVADE_PACK_BINARY, {"--dos", "-o", "setup", "src"}, dir_);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    EXPECT_NE(packed.err.find("warning: skipping the symbolic link src/docs-link"), std::string::npos);
    EXPECT_NE(packed.err.find("src/old.txt: modification time before 1980"), std::string::npos);
    const zuk::Bytes sfx = zuk::read_file(dir_ + "/setup");
    const zuk::Bytes module = zuk::read_file(DEVADE_BINARY);
    const std::string archive(sfx.begin() + static_cast<std::ptrdiff_t>(module.size()), sfx.end());
    EXPECT_EQ(archive.find("DEVADEUX"), std::string::npos);
}

TEST_F(UnixRoundTrip, LinksNamedOnTheCommandLineAreFollowed) {
    fs::create_symlink("src/bin/run.sh", dir_ + "/script-link");
    fs::create_symlink("src/docs", dir_ + "/docs-link");
    ASSERT_EQ(run_in_zone(PACK_ZONE, DEVADE_PACK_BINARY, {"-q", "-o", "setup", "script-link", "docs-link"}, dir_)
                  .exit_code,
              0);
    ASSERT_EQ(run_in_zone(EXTRACT_ZONE, dir_ + "/setup", {"-x", "-y", "out/"}, dir_).exit_code, 0);
    const auto after = facts_below(dir_ + "/out");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after.at("script-link").type, 'f');
    EXPECT_EQ(after.at("script-link").mode, 0755u);
    EXPECT_EQ(after.at("readme.txt").type, 'f');
    EXPECT_EQ(file_text(dir_ + "/out/script-link"), file_text(src_ + "/bin/run.sh"));
}

// The size of a tree whose one file has 13 names, against the same tree with
// 13 copies: the later names cost a header each.
TEST(UnixHardLinks, AreStoredOnce) {
    const std::string dir = test_support::make_temp_dir("hardlinks");
    const std::string content = noise(1 << 20, 5);
    put_file(dir + "/linked/name0.bin", content, 0644);
    for (int i = 1; i < 13; ++i)
        fs::create_hard_link(dir + "/linked/name0.bin", dir + "/linked/name" + std::to_string(i) + ".bin");
    for (int i = 0; i < 13; ++i) put_file(dir + "/copies/name" + std::to_string(i) + ".bin", content, 0644);
    for (const char* tree : {"linked", "copies"}) {
        RunSpec spec;
        spec.program = DEVADE_PACK_BINARY;
        spec.args = {"-q", "--format=bare", "-o", std::string(tree) + ".zuk", tree};
        spec.cwd = dir;
        ASSERT_EQ(test_support::run(spec).exit_code, 0);
    }
    const auto linked = fs::file_size(dir + "/linked.zuk");
    const auto copies = fs::file_size(dir + "/copies.zuk");
    EXPECT_LT(linked, content.size() + 13 * 200);
    EXPECT_GT(copies, 13 * content.size());
    if (!testing::Test::HasFailure()) test_support::remove_tree(dir);
}

// 50,000 files with a second name each (100,000 names), 100 directories
// down: every link is found among all the files before it, and every entry
// goes to the same deep directory.  A bounded check that the whole tree
// comes back; the times are figures for the benchmarks.
TEST(UnixHardLinks, ManyLinksDeepDownComeBackWhole) {
    const std::string dir = test_support::make_temp_dir("manylinks");
    std::string deep = "tree";
    for (int i = 0; i < 100; ++i) deep += "/d";
    fs::create_directories(dir + "/" + deep);
    constexpr int FILES = 50000;
    for (int i = 0; i < FILES; ++i) {
        const std::string name = dir + "/" + deep + "/f" + std::to_string(i);
        std::ofstream(name, std::ios::binary) << i;
        fs::create_hard_link(name, dir + "/" + deep + "/g" + std::to_string(i));
    }
    RunSpec pack;
    pack.program = DEVADE_PACK_BINARY;
    pack.args = {"-q", "-0", "--no-verify", "-o", "setup", "tree"};
    pack.cwd = dir;
    ASSERT_EQ(test_support::run(pack).exit_code, 0);
    fs::create_directory(dir + "/out");
    RunSpec run;
    run.program = dir + "/setup";
    run.made_from_module = true;
    run.args = {"-y", "-i", "out/"};
    run.cwd = dir;
    const RunResult r = test_support::run(run);
    ASSERT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_NE(r.out.find(test_support::files_line(2 * FILES + 100)), std::string::npos);
    for (int i = 0; i < FILES; ++i) {
        const std::string first = dir + "/out/" + deep.substr(5) + "/f" + std::to_string(i);
        const std::string second = dir + "/out/" + deep.substr(5) + "/g" + std::to_string(i);
        struct stat a {}, b {};
        ASSERT_EQ(::lstat(first.c_str(), &a), 0) << first;
        ASSERT_EQ(::lstat(second.c_str(), &b), 0) << second;
        ASSERT_EQ(a.st_ino, b.st_ino) << second;
        ASSERT_EQ(a.st_nlink, 2u) << first;
        if (i % 997 == 0) {
            EXPECT_EQ(test_support::read_text(second), std::to_string(i));
        }
    }
    if (!testing::Test::HasFailure()) test_support::remove_tree(dir);
}

}  // namespace

#endif  // DEVADE_PACK_BINARY
