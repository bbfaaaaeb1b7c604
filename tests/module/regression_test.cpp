// Inputs that once misled the module, found by the fuzz targets and the
// corruption sweep, kept byte for byte with what the module must do with them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/archive_builder.h"

namespace {

struct Regression {
    const char* what;
    zuk::Bytes file;                    // the whole self-extractor
    std::vector<std::string> args;
    std::string message;                // the fatal message, "" for a complete run
    int exit_code;
    std::vector<std::string> absent;    // paths the run must not create
};

const Regression regressions[] = {
    {
        // A 16-byte MZ image, then a main header whose name byte was changed
        // ('A' to 'B', so its CRC fails), a directory entry D and an empty
        // file E.  The scan passed over the damaged main header and took D's
        // header for it: D vanished from the run, which then ended with
        // exit code 0.
        "damaged main header before an entry without data",
        {0x4D, 0x5A, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x60, 0xEA, 0x21, 0x00, 0x1E, 0x0B, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00,
         0x00, 0x00, 0x42, 0x00, 0x00, 0x1F, 0xE6, 0x6C, 0x3E, 0x00, 0x00, 0x60, 0xEA, 0x21, 0x00, 0x1E,
         0x0B, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x44, 0x00, 0x00,
         0xE7, 0x9A, 0x48, 0xFE, 0x00, 0x00, 0x60, 0xEA, 0x21, 0x00, 0x1E, 0x0B, 0x01, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x45, 0x00, 0x00, 0x41, 0x78, 0x7D, 0xE4, 0x00,
         0x00, 0x60, 0xEA, 0x00, 0x00},
        {"-x", "-y"},
        "Bad archive header",
        1,
        {"D", "E"},
    },
};

void PrintTo(const Regression& r, std::ostream* os) { *os << r.what; }

class Regressions : public testing::TestWithParam<Regression> {};

TEST_P(Regressions, EndAsTheyMust) {
    const Regression& r = GetParam();
    const std::string dir = test_support::make_temp_dir("regression");
    const std::string run_dir = dir + "/run";
    ASSERT_EQ(::mkdir(run_dir.c_str(), 0755), 0);
    const std::string sfx = dir + "/SETUP.EXE";
    zuk::write_file(sfx, r.file);

    test_support::RunResult result = test_support::run_sfx(sfx, r.args, run_dir);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, r.exit_code) << result.out;
    if (!r.message.empty()) {
        const std::string ending = "\n" + r.message + "\n";
        EXPECT_TRUE(result.out.size() >= ending.size() &&
                    result.out.compare(result.out.size() - ending.size(), ending.size(), ending) == 0)
            << result.out;
    }
    for (const std::string& path : r.absent) {
        struct stat st;
        EXPECT_NE(::lstat((run_dir + "/" + path).c_str(), &st), 0) << path;
    }
    if (!HasFailure()) test_support::remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(Found, Regressions, testing::ValuesIn(regressions));

}  // namespace
