// The packing tool's side of the security envelope: its options, the
// envelope it ends every output with, and its read-back check, which
// covers the envelope as a reader checks it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zuk/format/layout.h"
#include "zuk/format/security_envelope.h"
#include "tests/support/run_process.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::RunSpec;
using Strings = std::vector<std::string>;

// The bytes are read in binary and unchanged. A file that can't be opened gives an empty string
// rather than an error, so a missing output shows up in the size checks of the caller.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PackEnvelope : public testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::make_temp_dir("pack-envelope");
        ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);  // the same archive date in every run
        fs::create_directories(dir_ + "/src");
        std::ofstream(dir_ + "/src/A.TXT", std::ios::binary) << std::string(30000, 'a') << "end\n";
    }
    // Runs after a failed ASSERT too, so a fault position set in the middle of a test can't reach
    // the next one. After a failure the scratch directory is kept, with the outputs in it.
    void TearDown() override {
        ::unsetenv("DEVADE_PACK_FAULT_AT");
        ::unsetenv("SOURCE_DATE_EPOCH");
        if (!HasFailure()) test_support::remove_tree(dir_);
    }
    // The tool runs in the scratch directory, which is why the tests give relative paths and then
    // look for the results under dir_.
    RunResult pack(const Strings& args, const char* program = DEVADE_PACK_BINARY) {
        RunSpec spec;
        spec.program = program;
        spec.args = args;
        spec.cwd = dir_;
        return test_support::run(spec);
    }
    std::string dir_;
};

TEST_F(PackEnvelope, EveryFormatIsSealedUnlessNoEnvelopeIsGiven) {
    for (const char* format : {"--format=sfx", "--format=mz", "--format=bare"}) {
        SCOPED_TRACE(format);
        // One name for both, since the main header keeps it.
        fs::create_directories(dir_ + "/sealed");
        fs::create_directories(dir_ + "/open");
        ASSERT_EQ(pack({"-q", "-f", format, "-o", "sealed/setup", "src"}).exit_code, 0);
        ASSERT_EQ(pack({"-q", "-f", format, "--no-envelope", "-o", "open/setup", "src"}).exit_code, 0);
        const std::string sealed = file_text(dir_ + "/sealed/setup");
        const std::string open = file_text(dir_ + "/open/setup");
        const std::size_t envelope = zuk::format::ENVELOPE_DIGEST_ONLY_SIZE;
        // An ASSERT, since the loop below indexes `sealed` up to the size of `open`.
        ASSERT_EQ(sealed.size(), open.size() + envelope);
        // The length is given because the expected bytes include NULs, at the first of which a
        // plain literal would end.
        EXPECT_EQ(open.substr(open.size() - 4), std::string("\x60\xEA\0\0", 4));
        EXPECT_EQ(sealed.substr(sealed.size() - envelope, 8), "DEVADESE");
        EXPECT_EQ(sealed.substr(sealed.size() - 8), "DEVADEND");
        // The two differ in the main header's flag, position and CRC only.
        std::size_t differing = 0;
        // Only the part both files have is compared; the envelope lies behind it.
        for (std::size_t i = 0; i < open.size(); ++i) differing += open[i] != sealed[i];
        EXPECT_GE(differing, 2u);
        // One flag byte, four of position and four of CRC make 9 at most. Fewer may differ, since
        // a changed field can keep some of its bytes, such as the zero high bytes of a small
        // position.
        EXPECT_LE(differing, 1u + 4u + 4u);
    }
}

TEST_F(PackEnvelope, OptionsThatCantWorkAreRefusedBeforeAnyWork) {
    struct Case {
        Strings args;
        int status;
        const char* says;
    };
    // Options that contradict each other end with 2, a key file that can't be used with 1. A.TXT
    // exists, so its case gets past the opening that stops missing.key and fails on the content.
    const Case cases[] = {
        {{"--no-envelope", "--sign=key", "-o", "out", "src"}, 2, "--sign needs the envelope"},
        {{"--sign-password-file=pw", "-o", "out", "src"}, 2, "--sign-password-file is only used with --sign"},
        {{"--sign=missing.key", "-o", "out", "src"}, 1, "missing.key: can't open the secret key"},
        {{"--sign=src/A.TXT", "-o", "out", "src"}, 1, "not a minisign"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const RunResult r = pack(c.args);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ + "/out"));
    }
}

#ifdef DEVADE_PACK_FAULTY_BINARY
TEST_F(PackEnvelope, TheReadBackCheckFindsAnEnvelopeWrittenWrong) {
    ASSERT_EQ(pack({"-q", "-0", "--format=bare", "-o", "whole", "src"}).exit_code, 0);
    // The undamaged output gives the size from which the fault positions are counted back: with
    // `back` 1 the offset is size - 1, its last byte.
    const std::size_t size = file_text(dir_ + "/whole").size();
    // A bit flipped in the digest as it is written, then one in the closing signature.
    for (std::size_t back : {zuk::format::ENVELOPE_DIGEST_ONLY_SIZE - 12, std::size_t{1}}) {
        SCOPED_TRACE(back);
        ::setenv("DEVADE_PACK_FAULT_AT", std::to_string(size - back).c_str(), 1);
        const RunResult r = pack({"-q", "-0", "--format=bare", "-o", "damaged", "src"}, DEVADE_PACK_FAULTY_BINARY);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("the archive read back is not what was written: its security check failed"),
                  std::string::npos)
            << r.err;
        // A failed check must not leave the damaged output under its name.
        EXPECT_FALSE(fs::exists(dir_ + "/damaged"));
    }
}
#endif

}  // namespace
