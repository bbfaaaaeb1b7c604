// Fuzz target: whole runs of the module on an arbitrary file as its own file:
// listing, testing and extracting, with and without the password, past a
// symbolic link, over files already extracted, with paths matched, and with
// the options line of the archive comment (its target directory included).
// Every run must end with exit code 0 or 1, leave no output file open, and
// write nothing outside its directory.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

namespace {

// Each run ends with a console break at its 2000th host call at the latest
// (console output, file reads and writes): an entry that claims gigabytes
// costs a moment, and the break ending is tried at many points.
constexpr unsigned long BREAK_AFTER = 2000;

// The largest entry the run without arguments may meet.  Its options line
// can ask for a quiet test (-t -i), which decodes without any host call.
constexpr std::int64_t LARGEST_ENTRY_WITHOUT_ARGUMENTS = 1 << 20;

// A target directory of the options line is checked by the module like a
// stored name.  One that climbs stays inside the scratch directory even if
// that check failed (run/ lies deep in it, see the harness); only one that
// starts at the root could reach anywhere, and is not tried.
bool options_line_stays_in_scratch(const std::string& comment) {
    if (comment.size() < 2 || comment[0] != '}' || comment[1] != '}') return true;
    std::size_t end = 2;
    while (end < comment.size() && end < 2 + 79 && comment[end] != '\n') ++end;
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    for (std::size_t i = 2; i < end;) {
        while (i < end && comment[i] == ' ') ++i;
        std::size_t token = i;
        while (i < end && comment[i] != ' ') ++i;
        if (i > token && separator(comment[token]) && (separator(comment[i - 1]) || comment[i - 1] == ':')) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_harness::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz_harness::clear_run_directory;
    using fuzz_harness::run_module;
    fuzz_harness::InRunDirectory here;
    const char* sfx = fuzz_harness::write_input_file(data, size);

    clear_run_directory();
    run_module(sfx, {"-l"}, BREAK_AFTER);
    run_module(sfx, {"-v", "*.*"}, BREAK_AFTER);
    run_module(sfx, {"-t", "-gPASS"}, BREAK_AFTER);
    run_module(sfx, {"-t"}, BREAK_AFTER);
    fuzz_harness::check_run_directory_empty();
    // A link in the way: an entry that leads through it is refused.
    fuzz_harness::make_link_in_run_directory("LINK");
    run_module(sfx, {"-x", "-y", "-gPASS"}, BREAK_AFTER);
    // Over the files just written: the update, only-new and freshen rules,
    // then questions that meet the end of input.
    run_module(sfx, {"-x", "-y", "-u", "-gPASS"}, BREAK_AFTER);
    run_module(sfx, {"-x", "-n", "-m", "-gPASS"}, BREAK_AFTER);
    run_module(sfx, {"-x", "-f", "-m", "-gPASS"}, BREAK_AFTER);
    fuzz_harness::remove_link_in_run_directory("OUT");
    run_module(sfx, {"-e", "-w", "-gPASS", "OUT/"}, BREAK_AFTER);
    clear_run_directory();
    run_module(sfx, {"-x", "-y", "-p", "-i", "-gpass", "OUT/", "DIR/*.*", "*.TXT"}, BREAK_AFTER);
    clear_run_directory();

    fuzz_harness::HeaderSummary summary = fuzz_harness::header_summary(sfx);
    if (options_line_stays_in_scratch(summary.main_comment) &&
        summary.largest_original_size <= LARGEST_ENTRY_WITHOUT_ARGUMENTS) {
        run_module(sfx, {}, BREAK_AFTER);
        clear_run_directory();
    }
    return 0;
}
