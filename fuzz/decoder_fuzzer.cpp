// Fuzz target: the compressed-data decoder alone, on arbitrary bytes and
// sizes, compared with the plain reference decoder of the tests
// (tests/support/reference_decoder.h).  The first bytes of the input set up
// the entry, the rest is its compressed data:
//
//   bytes 0-2  original size, little-endian (the low 20 bits: up to 1 MiB);
//              bit 4 of byte 2 set: the fast loops built for any processor
//              run, not those built for BMI2 (where the processor has it)
//   byte 3     bit 0: garbled with a password; bit 1: the header claims
//              more compressed bytes than the file holds (reads past the
//              end give 255); bits 2-7: the garble modifier's low bits
//   byte 4...  the compressed bytes
//
// The entry is decoded as the test command does (no output file); a run
// must end normally or through the module's own fatal ending, never by a
// sanitizer report, and must leave the stream inside the file.
//
// The reference then decodes the same bytes with the same sizes, password
// and modifier, and the run aborts (a finding) when the module differs from
// it in anything it shows: the bytes handed to the output sink, the progress
// values, the count of compressed bytes left, the stream position after the
// entry, whether the decoding ended in "Bad file data", or whether it ended
// where a symbol needed bits past the entry's data.  The comparison is
// the one of tests/decode_differential_test.cpp: where the reference stops
// on a value no table or window can hold (`out_of_range`), the module's
// handling is its own and nothing is compared; after "Bad file data" only the
// ending, the output and the progress are.
//
// The module is observed through three of its functions, which the linker
// wraps for this target (see fuzz/CMakeLists.txt): the output sink
// `write_output_block`, `show_progress` and `fatal_error`.  Each wrapper
// notes what it is given and then calls the module's own function.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "decode/data_path.h"
#include "decode/fast_path.h"
#include "decode/window_decoder.h"
#include "driver/options.h"
#include "driver/run_state.h"
#include "fuzz/harness.h"
#include "platform/input_stream.h"
#include "tests/support/reference_decoder.h"

namespace {

constexpr const char* PASSWORD = "Pw7";

std::int32_t original_size;
std::int32_t compressed_size;
bool garbled;
std::uint8_t modifier;
std::size_t data_size;

// What the module showed of the current input.  The buffers are reused from
// input to input, so that a decoding of 1 MiB costs no allocation.
struct Observed {
    std::vector<std::uint8_t> output;   // every byte handed to the sink, in order
    std::vector<std::int32_t> progress; // every progress value, in order
    std::string fatal_message;          // the message of a fatal ending, else empty
    bool returned = false;              // decode_entry came back
    bool ran_out = false;               // and said the data ran out
    std::int32_t compressed_left = 0;
    std::int64_t position = 0;
} observed;

int decode_one_entry(int, char** argv) {
    make_crc_table();
    if (!open_input(archive_file, argv[0], archive_buffer, ARCHIVE_BUFFER_SIZE)) return 1;
    CurrentHeader.method = 1;
    CurrentHeader.file_type = 0;
    CurrentHeader.compressed_size = compressed_size;
    CurrentHeader.original_size = original_size;
    CurrentHeader.garbled = garbled;
    CurrentHeader.garble_modifier = modifier;
    Options.password = PASSWORD;
    Options.no_indicator = 1;
    password_cursor = Options.password;
    output_file = nullptr;
    crc_register = CRC_PRESET;
    progress_total = original_size;
    // The window as at process start, as the reference's is: a match that
    // reaches back before the entry's first byte finds zeros, not the
    // bytes of the previous input.
    clear_window();
    observed.ran_out = !decode_entry();
    observed.returned = true;
    if (CurrentHeader.compressed_size < 0 || CurrentHeader.compressed_size > compressed_size) std::abort();
    if (stream_tell(archive_file) > static_cast<std::int64_t>(data_size)) std::abort();
    observed.compressed_left = CurrentHeader.compressed_size;
    observed.position = stream_tell(archive_file);
    close_input(archive_file);
    return 0;
}

[[noreturn]] void differs(const char* what) {
    std::fprintf(stderr, "decoder_fuzzer: the module and the reference differ: %s\n", what);
    std::abort();
}

// The module against the reference, as the differential test compares them.
void compare_with_reference(const std::uint8_t* data, std::size_t size, int exit_code) {
    static const std::string password = PASSWORD;
    static const std::string no_password;
    const reference::Result ref = reference::decode(data, size, compressed_size, original_size,
                                                    garbled ? password : no_password, modifier);
    // Values that no table or window can hold are the module's to handle
    // (distances beyond the window give zeros, for instance); they are
    // checked on their own, not against the reference.
    if (ref.out_of_range) return;
    const bool bad_file_data = !observed.returned;
    if (bad_file_data && (exit_code != 1 || observed.fatal_message != "Bad file data"))
        differs("the module ended, but not in \"Bad file data\"");
    if (bad_file_data != ref.bad_data)
        differs(ref.bad_data ? "the reference ends in \"Bad file data\", the module does not"
                             : "the module ends in \"Bad file data\", the reference does not");
    if (observed.output != ref.output) differs("the output bytes");
    if (observed.progress != ref.progress) differs("the progress values");
    if (ref.bad_data) return;
    if (observed.ran_out != ref.ran_out)
        differs(ref.ran_out ? "the reference ends where the data runs out, the module does not"
                            : "the module ends where the data runs out, the reference does not");
    if (observed.compressed_left != ref.compressed_size_left) differs("the count of compressed bytes left");
    // Past the file's end no byte is taken, on either side: with the count
    // claiming more than the file holds, both stop at its end.
    if (observed.position != static_cast<std::int64_t>(ref.bytes_taken)) differs("the stream position");
}

}  // namespace

// The wrapped functions of the module.  The names are the ones the linker
// gives `--wrap`: __wrap_X is called instead of X, __real_X is X itself.
void real_write_output_block(const unsigned char* data, std::uint16_t length)
    __asm__("__real__Z18write_output_blockPKht");
void wrapped_write_output_block(const unsigned char* data, std::uint16_t length)
    __asm__("__wrap__Z18write_output_blockPKht");
void real_show_progress(std::int32_t bytes_done) __asm__("__real__Z13show_progressi");
void wrapped_show_progress(std::int32_t bytes_done) __asm__("__wrap__Z13show_progressi");
[[noreturn]] void real_fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)))
__asm__("__real__Z11fatal_errorPKcz");
[[noreturn]] void wrapped_fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)))
__asm__("__wrap__Z11fatal_errorPKcz");

void wrapped_write_output_block(const unsigned char* data, std::uint16_t length) {
    observed.output.insert(observed.output.end(), data, data + length);
    real_write_output_block(data, length);
}

void wrapped_show_progress(std::int32_t bytes_done) {
    observed.progress.push_back(bytes_done);
    real_show_progress(bytes_done);
}

void wrapped_fatal_error(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    observed.fatal_message = message;
    real_fatal_error("%s", message);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_harness::prepare_process();
    // The largest output: 1 MiB less one, plus a match running past it.
    observed.output.reserve((1u << 20) + 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    original_size = static_cast<std::int32_t>(data[0] | data[1] << 8 | (data[2] & 0x0F) << 16);
    fast_loops_use_bmi2 = processor_has_bmi2() && (data[2] & 0x10) == 0;
    garbled = (data[3] & 1) != 0;
    modifier = static_cast<std::uint8_t>(data[3] >> 2);
    data += 4;
    size -= 4;
    data_size = size;
    compressed_size = static_cast<std::int32_t>(size) + ((data[-1] & 2) ? 16 : 0);
    observed.output.clear();
    observed.progress.clear();
    observed.fatal_message.clear();
    observed.returned = false;
    observed.ran_out = false;
    int exit_code;
    {
        fuzz_harness::InRunDirectory here;
        // The progress display is off: the decoder runs without console output.
        exit_code = fuzz_harness::run_entry(decode_one_entry, fuzz_harness::write_input_file(data, size), 0);
    }
    // Every decoding reports progress 0 first; none seen means that the
    // wrapping of the module's functions no longer works (or that the input
    // file could not be opened), and nothing could be compared.
    if (observed.progress.empty()) {
        std::fprintf(stderr, "decoder_fuzzer: no progress seen; is show_progress still wrapped?\n");
        std::abort();
    }
    compare_with_reference(data, size, exit_code);
    return 0;
}
