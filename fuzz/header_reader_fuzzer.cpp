// Fuzz target: the locator and the header reader.  The input is the module's
// own file; the load image is skipped, the first header found, and every
// header read in turn with the entries' data skipped, as a listing does.
// Each header accepted must leave the decoded record sound.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_harness::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_harness::InRunDirectory here;
    fuzz_harness::header_summary(fuzz_harness::write_input_file(data, size));
    return 0;
}
