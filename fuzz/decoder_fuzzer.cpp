// Fuzz target: the decoder core alone (zuk/format/decoder.h), on arbitrary bytes
// and sizes, compared with the plain reference decoder of the tests
// (tests/support/reference_decoder.h).  The first bytes of the input set up
// the entry, the rest is its compressed data:
//
//   bytes 0-2  original size, little-endian (the low 20 bits: up to 1 MiB);
//              bit 4 of byte 2 set: the fast loops built for any processor
//              run, not those built for BMI2 (where the processor has it)
//   byte 3     bit 0: garbled with a password; bit 1: the entry claims 16
//              more compressed bytes than the input holds (reads past the
//              end give 255); bits 2-7: the garble modifier's low bits
//   byte 4...  the compressed bytes
//
// The decoder reads them from memory into a sink that records every block
// and progress report.  A run must end with one of the decoder's results,
// never by a sanitizer report, and must leave the input inside the bytes.
//
// The reference then decodes the same bytes with the same sizes, password
// and modifier, and the run aborts (a finding) when the decoder differs from
// it in anything it shows: the bytes handed to the sink, the progress
// values, the count of compressed bytes left, the input position after the
// entry, whether the decoding ended in bad data, or whether it ended where
// a symbol needed bits past the entry's data.  The comparison is the one of
// tests/format/decode_differential_test.cpp: where the reference stops on a value
// no table or window can hold (`out_of_range`), the decoder's handling is its
// own and nothing is compared; after bad data only the result, the output
// and the progress are.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "zuk/format/decoder.h"
#include "tests/support/reference_decoder.h"

namespace {

using zuk::format::DecodeResult;

constexpr const char* PASSWORD = "Pw7";

// Every block and report, in order.  The buffers are reused from input to
// input, so that a decoding of 1 MiB costs no allocation.
class RecordingSink final : public zuk::format::DecoderSink {
public:
    std::vector<std::uint8_t> output;
    std::vector<std::int32_t> reports;

    bool write(const unsigned char* data, std::size_t length) override {
        output.insert(output.end(), data, data + length);
        return true;
    }
    void progress(std::int64_t produced, std::int64_t) override { reports.push_back(static_cast<std::int32_t>(produced)); }
};

[[noreturn]] void differs(const char* what) {
    std::fprintf(stderr, "decoder_fuzzer: the decoder and the reference differ: %s\n", what);
    std::abort();
}

std::unique_ptr<zuk::format::Decoder> decoder;
RecordingSink sink;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    decoder = std::make_unique<zuk::format::Decoder>();
    // The largest output: 1 MiB less one, plus a match running past it.
    sink.output.reserve((1u << 20) + 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const auto original_size = static_cast<std::int32_t>(data[0] | data[1] << 8 | (data[2] & 0x0F) << 16);
    const bool any_processor = (data[2] & 0x10) != 0;
    const bool garbled = (data[3] & 1) != 0;
    const bool claims_more = (data[3] & 2) != 0;
    const auto modifier = static_cast<std::uint8_t>(data[3] >> 2);
    data += 4;
    size -= 4;
    const std::int32_t compressed_size = static_cast<std::int32_t>(size) + (claims_more ? 16 : 0);

    zuk::format::DecoderInput in;
    in.next = data;
    in.end = data + size;
    in.bytes_left = compressed_size;
    in.garbled = garbled;
    in.garble_modifier = modifier;
    in.password = PASSWORD;
    sink.output.clear();
    sink.reports.clear();
    // The window as for a first entry, as the reference's is: a match that
    // reaches back before the entry's first byte finds zeros, not the bytes
    // of the previous input.
    decoder->clear_window();
    decoder->use_bmi2_loops(!any_processor);
    const DecodeResult result = decoder->decode(in, original_size, sink);
    if (in.bytes_left < 0 || in.bytes_left > compressed_size) std::abort();
    if (in.next < data || in.next > data + size) std::abort();

    const reference::Result ref =
        reference::decode(data, size, compressed_size, original_size, garbled ? PASSWORD : "", modifier);
    // Values that no table or window can hold are the decoder's to handle
    // (distances beyond the window give zeros, for instance); they are
    // checked on their own, not against the reference.
    if (ref.out_of_range) return 0;
    const bool bad = result == DecodeResult::bad_data;
    if (bad != ref.bad_data)
        differs(ref.bad_data ? "the reference ends in bad data, the decoder does not"
                             : "the decoder ends in bad data, the reference does not");
    if (sink.output != ref.output) differs("the output bytes");
    if (sink.reports != ref.progress) differs("the progress values");
    if (bad) return 0;
    if ((result == DecodeResult::ran_out) != ref.ran_out)
        differs(ref.ran_out ? "the reference ends where the data runs out, the decoder does not"
                            : "the decoder ends where the data runs out, the reference does not");
    if (result != DecodeResult::done && result != DecodeResult::ran_out) differs("the result");
    if (in.bytes_left != ref.compressed_size_left) differs("the count of compressed bytes left");
    // Past the input's end no byte is taken, on either side: with the count
    // claiming more than the input holds, both stop at its end.
    if (in.next - data != static_cast<std::ptrdiff_t>(ref.bytes_taken)) differs("the input position");
    return 0;
}
