// scripts/stub-size.sh, the check of a static module against its size budget,
// on a made-up module: its size, its budget file and a link map in the
// linker's layout.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/run_process.h"

namespace {

using test_support::RunResult;

RunResult run_check(const std::string& module) {
    test_support::RunSpec command;
    command.program = "/bin/bash";
    command.args = {DEVADE_SOURCE_DIR "/scripts/stub-size.sh", module};
    return test_support::run(command);
}

// The sections of the cryptography library in this map that hold bytes of
// the file: 0x100 + 0x40 (the name alone on its line, the rest on the
// next) + 0x8 = 0x148 = 328.  Not counted: its .bss and COMMON, a discarded
// section, a section of the C library, and a symbol line.
const char* const MAP = R"(Archive member included to satisfy reference by file (symbol)

/usr/lib/libcrypto_x.a(hash.o)
                              main.o (hash_it)

Discarded input sections

 .text.unused   0x0000000000000000     0x9000 /usr/lib/libcrypto_x.a(hash.o)

Memory Configuration

Linker script and memory map

 .text          0x0000000000401000      0x100 /usr/lib/libcrypto_x.a(hash.o)
                0x0000000000401000                hash_it
 .text.a_name_long_enough_to_stand_alone
                0x0000000000401100       0x40 /usr/lib/libcrypto_x.a(sign.o)
 .text          0x0000000000401140      0x500 /usr/lib/libc.a(memcpy.o)
 .rodata        0x0000000000402000        0x8 /usr/lib/libcrypto_x.a(hash.o)
 .bss           0x0000000000403000     0x2000 /usr/lib/libcrypto_x.a(hash.o)
 COMMON         0x0000000000405000     0x1000 /usr/lib/libcrypto_x.a(sign.o)
 *fill*         0x0000000000406000       0x10
)";

class StubSize : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir("stub_size"); }
    void TearDown() override {
        if (!HasFailure()) test_support::remove_tree(dir_);
    }

    // A module of `size` bytes, its budget file and its map.
    RunResult check(long size, long budget, long crypto_budget, const std::string& crypto_libs) {
        const std::string module = dir_ + "/devade";
        std::ofstream(module, std::ios::binary) << std::string(static_cast<std::size_t>(size), 'x');
        std::ofstream(module + ".budget") << "# comment\nlibc=musl\nbudget=" << budget
                                          << "\ncrypto_budget=" << crypto_budget << "\ncrypto_libs=" << crypto_libs
                                          << "\n";
        std::ofstream(module + ".map") << MAP;
        return run_check(module);
    }

    std::string dir_;
};

TEST_F(StubSize, CountsTheCryptographyLibrariesApartFromTheModulesOwnPart) {
    struct Case {
        const char* what;
        long size, budget, crypto_budget;
        const char* libs;
        int exit_code;
        const char* shown;
    };
    const Case cases[] = {
        {"within both", 1328, 1000, 328, "/usr/lib/libcrypto_x.a", 0, "its own part 1000 of 1000, the cryptography libraries 328 of 328"},
        {"own part one over", 1329, 1000, 400, "/usr/lib/libcrypto_x.a", 1, "its own part is 1001 bytes, over its budget of 1000"},
        {"libraries one over", 1328, 2000, 327, "/usr/lib/libcrypto_x.a", 1, "the cryptography libraries add 328 bytes, over their budget of 327"},
        {"no libraries: all of it the module's", 1328, 1328, 0, "", 0, "1328 bytes; its own part 1328 of 1328"},
        {"a library the map doesn't hold", 1328, 1328, 0, "/usr/lib/libother.a", 0, "the cryptography libraries 0 of 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = check(c.size, c.budget, c.crypto_budget, c.libs);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << r.out << r.err;
    }
}

TEST_F(StubSize, AModuleWithoutItsBudgetFileFails) {
    const std::string module = dir_ + "/devade";
    std::ofstream(module) << "x";
    const RunResult r = run_check(module);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no " + module + ".budget"), std::string::npos) << r.err;
}

}  // namespace
