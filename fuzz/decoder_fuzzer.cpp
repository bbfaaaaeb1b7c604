// Fuzz target: the compressed-data decoder alone, on arbitrary bytes and
// sizes.  The first bytes of the input set up the entry, the rest is its
// compressed data:
//
//   bytes 0-2  original size, little-endian (the low 20 bits: up to 1 MiB)
//   byte 3     bit 0: garbled with a password; bit 1: the header claims
//              more compressed bytes than the file holds (reads past the
//              end give 255); bits 2-7: the garble modifier's low bits
//   byte 4...  the compressed bytes
//
// The entry is decoded as the test command does (no output file); a run
// must end normally or through the module's own fatal ending, never by a
// sanitizer report, and must leave the stream inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "decode/data_path.h"
#include "decode/window_decoder.h"
#include "driver/options.h"
#include "driver/run_state.h"
#include "fuzz/harness.h"
#include "platform/input_stream.h"

namespace {

std::int32_t original_size;
std::int32_t compressed_size;
bool garbled;
std::uint8_t modifier;
std::size_t data_size;

int decode_one_entry(int, char** argv) {
    make_crc_table();
    if (!open_input(archive_file, argv[0], archive_buffer, ARCHIVE_BUFFER_SIZE)) return 1;
    CurrentHeader.method = 1;
    CurrentHeader.file_type = 0;
    CurrentHeader.compressed_size = compressed_size;
    CurrentHeader.original_size = original_size;
    CurrentHeader.garbled = garbled;
    CurrentHeader.garble_modifier = modifier;
    Options.password = "Pw7";
    Options.no_indicator = 1;
    password_cursor = Options.password;
    output_file = nullptr;
    crc_register = CRC_PRESET;
    progress_total = original_size;
    decode_entry();
    if (CurrentHeader.compressed_size < 0 || CurrentHeader.compressed_size > compressed_size) std::abort();
    if (stream_tell(archive_file) > static_cast<std::int64_t>(data_size)) std::abort();
    close_input(archive_file);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_harness::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    original_size = static_cast<std::int32_t>(data[0] | data[1] << 8 | (data[2] & 0x0F) << 16);
    garbled = (data[3] & 1) != 0;
    modifier = static_cast<std::uint8_t>(data[3] >> 2);
    data += 4;
    size -= 4;
    data_size = size;
    compressed_size = static_cast<std::int32_t>(size) + ((data[-1] & 2) ? 16 : 0);
    fuzz_harness::InRunDirectory here;
    // The progress display is off: the decoder runs without console output.
    fuzz_harness::run_entry(decode_one_entry, fuzz_harness::write_input_file(data, size), 0);
    return 0;
}
