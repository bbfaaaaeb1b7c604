// The module devade-pack puts in front of a self-extractor: the one for
// another processor (--arch), and the warnings for a stub that needs shared
// libraries or carries debug information.  Stubs here are small ELF files made
// by the test, with the module's banner text in them, so that every case is
// the same on every build and processor.
#ifdef DEVADE_PACK_BINARY

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::RunSpec;

constexpr unsigned EM_X86_64 = 62;
constexpr unsigned EM_AARCH64 = 183;

// A processor other than this one, for the modules of --arch.
#if defined(__aarch64__)
constexpr const char* FOREIGN = "x86_64";
constexpr unsigned EM_FOREIGN = EM_X86_64;
constexpr unsigned EM_HOST = EM_AARCH64;
#else
constexpr const char* FOREIGN = "aarch64";
constexpr unsigned EM_FOREIGN = EM_AARCH64;
constexpr unsigned EM_HOST = EM_X86_64;
#endif

struct FakeStub {
    unsigned machine = EM_X86_64;
    std::string interpreter;         // PT_INTERP when set
    std::vector<std::string> needed;  // DT_NEEDED entries
    std::size_t debug_bytes = 0;     // size of a .debug_info section
};

void put16(std::string& s, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 2; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void put32(std::string& s, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void put64(std::string& s, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A 64-bit little-endian ELF executable holding the banner text, with the
// program headers, sections and tables the description asks for; its section
// header table ends the file, so nothing lies behind its image.
std::string fake_stub(const FakeStub& f) {
    struct Section {
        std::string name;
        unsigned type;
        std::string bytes;
        unsigned link = 0;
        std::size_t offset = 0;
    };
    std::vector<Section> sections = {{"", 0, ""}, {".rodata", 1, "ZUK Archive Self-Extractor. %s -? for help."}};
    if (!f.needed.empty()) {
        std::string strings(1, '\0'), dynamic;
        for (const std::string& n : f.needed) {
            std::string entry(16, '\0');
            put64(entry, 0, 1);  // DT_NEEDED
            put64(entry, 8, strings.size());
            dynamic += entry;
            strings += n + '\0';
        }
        dynamic += std::string(16, '\0');  // DT_NULL
        sections.push_back({".dynstr", 3, strings});
        sections.push_back({".dynamic", 6, dynamic, static_cast<unsigned>(sections.size() - 1)});
    }
    if (f.debug_bytes > 0) sections.push_back({".debug_info", 1, std::string(f.debug_bytes, 'd')});
    std::string names;
    std::vector<std::size_t> name_at;
    for (const Section& s : sections) {
        name_at.push_back(names.size());
        names += s.name + '\0';
    }
    name_at.push_back(names.size());
    names += std::string(".shstrtab") + '\0';
    sections.push_back({".shstrtab", 3, names});

    const bool interp = !f.interpreter.empty();
    std::string file(64 + (interp ? 56 : 0), '\0');
    std::size_t interp_at = file.size();
    if (interp) file += f.interpreter + '\0';
    for (Section& s : sections) {
        s.offset = file.size();
        file += s.bytes;
    }
    const std::size_t shoff = file.size();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        std::string header(64, '\0');
        put32(header, 0, name_at[i]);
        put32(header, 4, sections[i].type);
        put64(header, 24, sections[i].offset);
        put64(header, 32, sections[i].bytes.size());
        put32(header, 40, sections[i].link);
        file += header;
    }
    file.replace(0, 7, "\x7F" "ELF\x02\x01\x01");
    put16(file, 16, 2);  // ET_EXEC
    put16(file, 18, f.machine);
    put32(file, 20, 1);
    put64(file, 32, interp ? 64 : 0);
    put64(file, 40, shoff);
    put16(file, 52, 64);
    put16(file, 54, 56);
    put16(file, 56, interp ? 1 : 0);
    put16(file, 58, 64);
    put16(file, 60, sections.size());
    put16(file, 62, sections.size() - 1);
    if (interp) {
        put32(file, 64, 3);  // PT_INTERP
        put64(file, 64 + 8, interp_at);
        put64(file, 64 + 32, f.interpreter.size() + 1);
    }
    return file;
}

// A stub fit to hand out, for the processor `machine`.
std::string plain_stub(unsigned machine) {
    FakeStub f;
    f.machine = machine;
    return fake_stub(f);
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_all);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PackStub : public testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::make_temp_dir("pack-stub");
        put_file(dir_ + "/A.TXT", "a\n");
        // The packer in a directory of its own, where a test puts the modules
        // it is to find beside itself.
        fs::create_directories(dir_ + "/bin");
        fs::copy_file(DEVADE_PACK_BINARY, dir_ + "/bin/devade-pack");
        fs::permissions(dir_ + "/bin/devade-pack", fs::perms::owner_all);
    }
    void TearDown() override {
        if (!HasFailure()) test_support::remove_tree(dir_);
    }

    RunResult pack(const std::vector<std::string>& args, bool lonely = false) {
        RunSpec spec;
        spec.program = lonely ? dir_ + "/bin/devade-pack" : DEVADE_PACK_BINARY;
        spec.args = args;
        spec.args.insert(spec.args.end(), {"-q", "-f", "-o", "setup", "A.TXT"});
        spec.cwd = dir_;
        return test_support::run(spec);
    }

    std::string dir_;
};

TEST_F(PackStub, AStubThatNeedsSharedLibrariesOrCarriesDebugInformationIsUsedWithAWarning) {
    const struct {
        const char* name;
        FakeStub stub;
        std::vector<std::string> warnings;  // empty: none
    } cases[] = {
        {"static and stripped", {EM_X86_64, "", {}, 0}, {}},
        {"a dynamic loader", {EM_X86_64, "/lib64/ld-linux-x86-64.so.2", {}, 0},
         {"needs shared libraries (the dynamic loader /lib64/ld-linux-x86-64.so.2): its self-extractors start only "
          "where these are installed"}},
        {"shared libraries", {EM_X86_64, "/lib/ld.so", {"libstdc++.so.6", "libc.so.6"}, 0},
         {"needs shared libraries (libstdc++.so.6, libc.so.6)"}},
        {"debug information", {EM_X86_64, "", {}, 1234},
         {"carries 1234 bytes of debug information, and so does every self-extractor made with it",
          "or strip this one (strip stub)"}},
        {"both", {EM_X86_64, "", {"libc.so.6"}, 10}, {"needs shared libraries (libc.so.6)", "carries 10 bytes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStub fake = c.stub;
        fake.machine = EM_HOST;
        const std::string stub = fake_stub(fake);
        put_file(dir_ + "/stub", stub);
        const RunResult r = pack({"--stub=stub"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(file_text(dir_ + "/setup").substr(0, stub.size()), stub);
        for (const std::string& w : c.warnings)
            EXPECT_TRUE(has(r.err, "devade-pack: warning: the stub stub " + w) || has(r.err, w)) << r.err;
        const bool hint = has(r.err, "warning: the module to hand out is linked statically and stripped");
        EXPECT_EQ(hint, !c.warnings.empty()) << r.err;
        if (c.warnings.empty()) {
            EXPECT_EQ(r.err, "");
        }
    }
}

// The module this build makes is fit to hand out, unless it is a sanitizer
// build, which can't be static: the packer says which it is.
TEST_F(PackStub, TheBuildsOwnModuleWarnsOnlyWhereItCantBeStatic) {
    const RunResult r = pack({});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(has(r.err, "needs shared libraries"), !DEVADE_STUB_STATIC) << r.err;
    EXPECT_EQ(has(r.err, "bytes of debug information"), !DEVADE_STUB_STATIC) << r.err;
}

TEST_F(PackStub, ArchTakesTheModuleForThatProcessorBesideThePacker) {
    const std::string arch = std::string("--arch=") + FOREIGN;
    const std::string name = std::string("devade-") + FOREIGN;
    const std::string host = EM_HOST == EM_X86_64 ? "x86_64" : "aarch64";
    // No module for the processor: the message names both places looked at.
    const RunResult missing = pack({arch}, true);
    if (missing.exit_code == 0) GTEST_SKIP() << "an installed module for " << FOREIGN << " was found";
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(has(missing.err, "can't find the module " + name + " to put in front of the archive (looked for " +
                                     fs::canonical(dir_).string() + "/bin/" + name + " and "))
        << missing.err;
    EXPECT_TRUE(has(missing.err, "/libexec/devade/" + name + ")")) << missing.err;

    // One for another processor under that name is refused.
    put_file(dir_ + "/bin/" + name, plain_stub(EM_HOST));
    const RunResult wrong = pack({arch}, true);
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_TRUE(has(wrong.err, "bin/" + name + " is built for " + host + ", not for " + FOREIGN)) << wrong.err;
    EXPECT_FALSE(fs::exists(dir_ + "/setup"));

    const std::string other = plain_stub(EM_FOREIGN);
    put_file(dir_ + "/bin/" + name, other);
    const RunResult found = pack({arch}, true);
    ASSERT_EQ(found.exit_code, 0) << found.err;
    EXPECT_EQ(file_text(dir_ + "/setup").substr(0, other.size()), other);

    // With --stub the stub must be built for the processor named; this
    // machine's name takes this machine's module.
    put_file(dir_ + "/stub", plain_stub(EM_HOST));
    const RunResult given = pack({arch, "--stub=stub"});
    EXPECT_EQ(given.exit_code, 1);
    EXPECT_TRUE(has(given.err, "the stub stub is built for " + host + ", not for " + FOREIGN)) << given.err;
    EXPECT_EQ(pack({"--arch=" + host, "--stub=stub"}).exit_code, 0);
    put_file(dir_ + "/bin/devade", plain_stub(EM_HOST));
    EXPECT_EQ(pack({"--arch=" + host}, true).exit_code, 0);

    const struct {
        std::vector<std::string> args;
        const char* message;
    } usage[] = {
        {{"--arch=sparc"}, "--arch takes one of x86_64, aarch64, "},
        {{"--arch=aarch64", "--format=mz"}, "--arch is only used with --format=sfx"},
    };
    for (const auto& u : usage) {
        const RunResult r = pack(u.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(has(r.err, u.message)) << r.err;
    }
}

}  // namespace

#endif  // DEVADE_PACK_BINARY
