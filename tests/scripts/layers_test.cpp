// The check of the rooms' order (scripts/check-layers.sh), on small trees
// of one file each: it must refuse every include that points up, whatever
// its spelling, and every file outside the rooms it knows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/run_process.h"

using namespace test_support;

namespace {

// Runs the script from the source tree through /bin/sh, so its execute bit plays no part. The tree
// to check is its one argument, which keeps the project's own sources out of the result.
RunResult check_tree(const std::string& dir) {
    RunSpec spec;
    spec.program = "/bin/sh";
    spec.args = {std::string(DEVADE_SOURCE_DIR) + "/scripts/check-layers.sh", dir};
    return run(spec);
}

// Parent directories come first, since an ofstream creates none. The stream is a temporary that
// closes at the end of its statement, so the text is in the file before the script is started.
void write_file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A refusal is looked for as a part of the output, so a row may give the start of a message alone.
// Line numbers count from 1: the platform row whose text opens with an empty line expects
// "platform/a.cpp:2".
TEST(LayerCheck, RefusesIncludesThatPointUpAndRoomsItDoesNotKnow) {
    const struct {
        const char* file;
        const char* text;
        const char* refusal;  // nullptr: the tree passes
    } cases[] = {
        {"format/a.h", "#include \"format/b.h\"\n#include <cstdint>\n#include <sys/stat.h>\n", nullptr},
        {"format/a.cpp", "#include \"archive/format.h\"\n",
         "format/a.cpp:1: includes archive/format.h; format may include nothing outside itself"},
        {"platform/a.cpp", "#include \"zuk/format/dos_time.h\"\n", nullptr},
        {"platform/a.cpp", "\n#include \"state/run_state.h\"\n",
         "platform/a.cpp:2: includes state/run_state.h; platform may include format"},
        {"archive/a.cpp", "#  include <decode/data_path.h>\n", "archive/a.cpp:1: includes decode/data_path.h"},
        {"decode/a.cpp", "#include \"decode/progress.h\"\n#include \"state/options.h\"\n", nullptr},
        {"decode/a.cpp", "#include \"commands/progress.h\"\n", "decode/a.cpp:1: includes commands/progress.h"},
        {"commands/a.cpp", "#include \"../driver/prompts.h\"\n", "commands/a.cpp:1: includes through \"..\""},
        {"commands/a.cpp", "#include \"driver/prompts.h\"\n", "commands/a.cpp:1: includes driver/prompts.h"},
        {"driver/a.cpp", "#include \"commands/prompts.h\"\n", nullptr},
        {"pack/a.cpp", "#include \"writer/encoder.h\"\n#include \"cli/terminal_line.h\"\n", nullptr},
        {"pack/a.cpp", "#include \"archive/header.h\"\n", "pack/a.cpp:1: includes archive/header.h"},
        {"unpack/a.cpp", "#include \"writer/encoder.h\"\n", "unpack/a.cpp:1: includes writer/encoder.h"},
        {"tests/a.cpp", "#include \"driver/run.h\"\n#include \"pack/stub.h\"\n", nullptr},
        // The format's public headers are zuk/...; its decoder core's are for
        // the format and the module's data path alone.
        {"pack/a.cpp", "#include \"format/layout.h\"\n",
         "pack/a.cpp:1: includes format/layout.h; the format's public headers are zuk/format.h"},
        {"decode/a.cpp", "#include \"format/internal/decoder_core.h\"\n", nullptr},
        {"commands/a.cpp", "#include \"format/internal/decoder_core.h\"\n",
         "commands/a.cpp:1: includes format/internal/decoder_core.h; the decoder core's headers are for format and "
         "decode alone"},
        {"examples/a.cpp", "#include \"zuk/format.h\"\n#include \"zuk/format/decoder.h\"\n", nullptr},
        {"examples/a.cpp", "#include \"format/internal/fast_common.h\"\n",
         "examples/a.cpp:1: includes format/internal/fast_common.h"},
        {"examples/a.cpp", "#include \"writer/encoder.h\"\n",
         "examples/a.cpp:1: includes writer/encoder.h; examples may include format"},
        {"extra/a.cpp", "\n", "extra/a.cpp: room extra is not in the table"},
        {"a.cpp", "\n", "a.cpp: lies in no room"},
        // A build tree holds CMake's own sources; it is no room.
        {"build-x/CMakeFiles/a.cpp", "#include \"driver/run.h\"\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.text);
        // Each row gets its own directory. Several rows share a path such as pack/a.cpp with
        // different verdicts, and a file left by one row would change the next one's result.
        const std::string dir = make_temp_dir("layers");
        write_file(dir + "/" + c.file, c.text);
        // Every tree gets this file, not just the row with a source below build-x. The passing
        // rows thus also show that a build directory beside the rooms draws no output.
        write_file(dir + "/build-x/CMakeCache.txt", "");
        const RunResult r = check_tree(dir);
        if (c.refusal == nullptr) {
            // A passing tree must be silent as well: status 0 with a message in r.out still fails
            // the row.
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, "");
        } else {
            // Exactly 1, not merely nonzero: a shell that can't find a command ends with 127,
            // which must not count as a refusal.
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
        }
        // The checks above are EXPECTs, which don't leave the loop, so the directory is removed
        // after a failed row too. The trace with the file and its text is what remains to identify
        // the row.
        remove_tree(dir);
    }
}

}  // namespace
