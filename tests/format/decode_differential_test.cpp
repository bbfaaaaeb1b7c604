// The format's decoder (zuk::format::Decoder) against the plain reference
// decoder of the test support, on the encoder's output and on damaged
// streams: the same bytes to the sink, the same progress reports, the same
// count of compressed bytes left, the input left at the same byte, bad data
// exactly where the reference finds inconsistent code lengths, and the entry
// ended as damaged exactly where a symbol needs bits past its data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zuk/format/decoder.h"
#include "tests/support/decode_fixtures.h"
#include "tests/support/reference_decoder.h"
#include "writer/encoder.h"

using namespace test_support;
using zuk::Bytes;

namespace {

const Bytes kNextHeader = {0x60, 0xEA, 0x2A, 0x00};

// Text of repeated words: many short matches at all distances.
Bytes words(std::size_t size, unsigned seed) {
    static const char* const vocabulary[] = {"the ", "window ", "of ", "archive ", "DEVADE ", "entry ",
                                             "match\n", "distance, ", "block ", "2026 ", "literal "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const char* w = vocabulary[rng() % std::size(vocabulary)];
        out.insert(out.end(), w, w + std::strlen(w));
        if (rng() % 13 == 0) out.push_back(static_cast<std::uint8_t>(rng()));
    }
    out.resize(size);
    return out;
}

// Runs of one byte and short periods (distances below 16), noise, and
// repeats from the far end of the window, across several window rounds.
Bytes mixed(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        switch (rng() % 5) {
            case 0: out.insert(out.end(), 20 + rng() % 300, static_cast<std::uint8_t>(rng())); break;
            case 1: {
                unsigned period = 2 + rng() % 14;
                Bytes unit(period);
                for (auto& b : unit) b = static_cast<std::uint8_t>(rng());
                for (unsigned n = 10 + rng() % 60; n > 0; --n) out.insert(out.end(), unit.begin(), unit.end());
                break;
            }
            case 2:
                for (unsigned n = 50 + rng() % 500; n > 0; --n) out.push_back(static_cast<std::uint8_t>(rng()));
                break;
            default:
                if (out.size() > 26700) {
                    // 26540 to 26623 bytes back: the oldest bytes of the window.
                    std::size_t back = 26624 - rng() % 85;
                    std::size_t from = out.size() - back;
                    for (unsigned n = 3 + rng() % 250; n > 0; --n) out.push_back(out[from++]);
                }
                break;
        }
    }
    out.resize(size);
    return out;
}

zuk::EncoderOptions options(int level, unsigned block_symbols = 0, bool skewed = false, bool literals = false) {
    zuk::EncoderOptions o;
    o.level = level;
    o.block_symbols = block_symbols;
    o.skewed_codes = skewed;
    o.literals_only = literals;
    return o;
}

struct Case {
    std::string what;
    Bytes stored;                      // the entry's bytes in the file
    std::int32_t compressed_size = 0;  // as the header says
    std::int32_t original_size = 0;
    std::string password;
    std::uint8_t modifier = 0;
    bool file_ends = false;            // nothing behind the stored bytes
};

struct DecoderRun {
    bool bad_file_data = false;
    bool ran_out = false;         // the decoder said the data ran out
    Bytes output;                 // what reached the sink
    std::vector<long> progress;   // bytes done of each report
    std::int32_t compressed_left = 0;
    std::int64_t position = 0;
};

// Whether the decoders of these tests run the fast loops built for BMI2.
bool use_bmi2_loops = false;

// The format's decoder, fresh (its window zeroed), from memory in pieces of
// `piece` bytes, as a program reads an archive through a stream buffer.
DecoderRun run_decoder(const Case& c, std::size_t piece) {
    EntrySpec spec;
    spec.stored = c.stored;
    if (!c.file_ends) spec.after = kNextHeader;
    spec.compressed_size = c.compressed_size;
    spec.original_size = c.original_size;
    spec.garbled = !c.password.empty();
    spec.modifier = c.modifier;
    auto decoder = std::make_unique<zuk::format::Decoder>();
    decoder->use_bmi2_loops(use_bmi2_loops);
    Decoded d = decode_with(*decoder, spec, c.password.c_str(), piece);
    EXPECT_NE(d.result, zuk::format::DecodeResult::sink_failed) << c.what;
    EXPECT_NE(d.result, zuk::format::DecodeResult::interrupted) << c.what;
    DecoderRun m;
    m.bad_file_data = d.result == zuk::format::DecodeResult::bad_data;
    m.ran_out = d.result == zuk::format::DecodeResult::ran_out;
    m.output = d.output;
    m.progress = d.progress;
    m.compressed_left = d.compressed_left;
    m.position = d.position;
    return m;
}

// True when the reference (and so the decoder) ended in "Bad file data".
bool expect_same_as_reference(const Case& c) {
    // The reference reads the file's bytes: the next header too, when the
    // count runs past the stored bytes.
    Bytes file = c.stored;
    if (!c.file_ends) file.insert(file.end(), kNextHeader.begin(), kNextHeader.end());
    reference::Result ref =
        reference::decode(file.data(), file.size(), c.compressed_size, c.original_size, c.password, c.modifier);
    // Values that no table or window can hold are the implementer's to
    // handle; the decoder's handling is tested on its own.
    if (ref.out_of_range) return false;
    // In pieces of the module's stream buffer's size (64 KiB), and of an
    // odd size that puts the pieces' ends anywhere in the symbols.
    for (std::size_t piece : {std::size_t{65536}, std::size_t{333}}) {
        DecoderRun m = run_decoder(c, piece);
        EXPECT_EQ(m.bad_file_data, ref.bad_data) << c.what << ": " << ref.problem;
        EXPECT_TRUE(m.output == ref.output) << c.what << ": " << m.output.size() << " bytes, the reference "
                                            << ref.output.size();
        std::vector<long> expected_progress(ref.progress.begin(), ref.progress.end());
        EXPECT_EQ(m.progress, expected_progress) << c.what;
        if (ref.bad_data) continue;
        EXPECT_EQ(m.ran_out, ref.ran_out) << c.what;
        EXPECT_EQ(m.compressed_left, ref.compressed_size_left) << c.what;
        EXPECT_EQ(m.position, static_cast<std::int64_t>(ref.bytes_taken)) << c.what;
    }
    return ref.bad_data;
}

Case intact(std::string what, const Bytes& data, const zuk::EncoderOptions& o) {
    Case c;
    c.what = std::move(what);
    c.stored = zuk::encode(data, o);
    c.compressed_size = static_cast<std::int32_t>(c.stored.size());
    c.original_size = static_cast<std::int32_t>(data.size());
    return c;
}

std::vector<Case> base_cases() {
    return {
        intact("words, level 6", words(150000, 1), options(6)),
        intact("words, level 1, small blocks", words(70000, 2), options(1, 900)),
        intact("mixed, level 6", mixed(200000, 3), options(6)),
        intact("mixed, level 9, full blocks", mixed(120000, 4), options(9, 65536)),
        intact("mixed, long codes", mixed(90000, 5), options(6, 3000, true)),
        intact("words, literals only, long codes", words(60000, 6), options(6, 0, true, true)),
    };
}

// Every comparison runs with each build of the fast loops that this
// processor can run.
class DecodeDifferential : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam() && !zuk::format::processor_has_bmi2()) GTEST_SKIP() << "this processor has no BMI2";
        use_bmi2_loops = GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(FastLoops, DecodeDifferential, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "BuiltForBmi2" : "BuiltForAnyProcessor";
                         });

TEST_P(DecodeDifferential, EncoderOutputDecodesAsTheReferenceDecodesIt) {
    for (const Case& c : base_cases()) expect_same_as_reference(c);
}

// The count of compressed bytes and the size of the result, told wrong by
// the header: zero bytes once the count is used up, bytes of 255 past the
// file's end, decoding that stops early or goes on past the data.
TEST_P(DecodeDifferential, WrongSizesInTheHeaderGiveTheReferenceResult) {
    std::mt19937 rng(7);
    for (const Case& base : base_cases()) {
        const std::int32_t stored = base.compressed_size;
        const std::int32_t original = base.original_size;
        const struct {
            const char* what;
            std::int32_t compressed_size, original_size;
        } changes[] = {
            {"count a little short", stored - 3, original},
            {"count half", stored / 2, original},
            {"count beyond the file", stored + 40, original + 5000},
            {"result smaller", stored, original / 3 + static_cast<std::int32_t>(rng() % 1000)},
            {"result larger", stored, original + 30000},
        };
        for (const auto& change : changes) {
            Case c = base;
            c.what = base.what + ", " + change.what;
            c.compressed_size = change.compressed_size;
            c.original_size = change.original_size;
            expect_same_as_reference(c);
        }
    }
}

// Changed and missing bytes: whatever the damage gives, the decoder gives
// the same, up to "Bad file data" where the reference stops with it.
TEST_P(DecodeDifferential, DamagedStreamsGiveTheReferenceResult) {
    std::mt19937 rng(2026);
    int bad = 0, decoded = 0;
    for (const Case& base : base_cases()) {
        for (int round = 0; round < 30; ++round) {
            Case c = base;
            c.what = base.what + ", damage " + std::to_string(round);
            if (round % 3 == 2) {
                c.stored.resize(rng() % c.stored.size());  // the file ends early
                c.file_ends = true;
            } else {
                for (unsigned k = 1 + rng() % 4; k > 0; --k)
                    c.stored[rng() % c.stored.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            }
            (expect_same_as_reference(c) ? bad : decoded)++;
        }
    }
    // Both endings were compared.
    EXPECT_GT(bad, 0);
    EXPECT_GT(decoded, 0);
}

// A block whose code lengths are all zero has an empty code: decoding a
// symbol with it is bad data, and nothing of the previous block's table
// stands in for it.  Both streams were found by the decoder fuzz target.
TEST_P(DecodeDifferential, AnEmptyCodeIsBadDataWhereItIsUsed) {
    Bytes later_block(58, 0);
    later_block[3] = 0x86;
    later_block[6] = 0x5B;
    const Bytes tail = {0x91, 0xE3, 0x00, 0x6B, 0x96, 0xA4};
    std::copy(tail.begin(), tail.end(), later_block.end() - static_cast<std::ptrdiff_t>(tail.size()));
    struct Stream {
        const char* what;
        Bytes stored;
        std::int32_t original_size;
    };
    for (const Stream& s : {Stream{"empty literal/length code in the first block", {0, 0, 0, 0, 0xA4}, 16},
                            Stream{"empty code after a block with a code", later_block, 0x0BC8AD}}) {
        Case c;
        c.what = s.what;
        c.stored = s.stored;
        c.compressed_size = static_cast<std::int32_t>(s.stored.size());
        c.original_size = s.original_size;
        c.file_ends = true;
        EXPECT_TRUE(expect_same_as_reference(c)) << s.what;
    }
}

// An entry that ends within a few bytes of where a stretch of fast decoding
// would begin: the loop that takes six symbols at a time must not start.
// Zero bits give a block of one literal with a code of no bits, so every
// symbol is a byte 0 and takes nothing from the stream; found by the decoder
// fuzz target, which saw the module decode on to the window's end.
TEST_P(DecodeDifferential, AnEntryEndingAFewBytesOnStopsThere) {
    for (std::int32_t size : {2, 3, 5, 6, 7, 26624 + 2, 2 * 26624 + 4}) {
        Case c;
        c.what = "single literal of no bits, " + std::to_string(size) + " bytes";
        c.stored = Bytes(40, 0);
        c.compressed_size = static_cast<std::int32_t>(c.stored.size());
        c.original_size = size;
        c.file_ends = true;
        expect_same_as_reference(c);
    }
}

TEST_P(DecodeDifferential, GarbledEntriesGiveTheReferenceResult) {
    for (std::string password : {"k3y", "a much longer password"}) {
        Case c = intact("garbled words", words(60000, 8), options(6));
        zuk::garble(c.stored, password, 0x5D);
        c.password = password;
        c.modifier = 0x5D;
        expect_same_as_reference(c);
        c.what = "garbled words, count short";
        c.compressed_size -= 2;
        expect_same_as_reference(c);
    }
}

}  // namespace
