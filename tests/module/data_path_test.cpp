// The module's data path on its archive stream: the bit input where the
// file ends before the entry's count does (the stream has no more bytes, and
// the format's bytes of 255 come in their place), and decode_entry on
// streams that need bits past the entry's data, with the module's CRC
// register and count.  tests/format/ tests the bit input and the decoder
// themselves.
#include <gtest/gtest.h>

#include "archive/crc32.h"
#include "archive/header.h"
#include "decode/bit_input.h"
#include "decode/data_path.h"
#include "decode/module_decoder.h"
#include "decode/window_decoder.h"
#include "platform/output_file.h"
#include "state/options.h"
#include "state/run_state.h"
#include "tests/support/decode_fixtures.h"
#include "tests/support/stream_builder.h"

using namespace test_support;
using zuk::Bytes;

namespace {

const Bytes kNextHeader = {0x60, 0xEA, 0x2A};  // behind the entry; must stay unread

EntrySpec compressed(Bytes stored, std::size_t original_size) {
    EntrySpec spec;
    spec.stored = std::move(stored);
    spec.after = kNextHeader;
    spec.original_size = static_cast<std::int32_t>(original_size);
    return spec;
}

TEST(BitInput, PastThePhysicalEndBytesAre255WhileTheCountLasts) {
    reset_decode_state();
    // The header says 4 bytes, the file holds 1.
    EntrySpec spec;
    spec.stored = {0x81};
    spec.compressed_size = 4;
    OpenedEntry entry(spec);
    start_bit_input();
    EXPECT_EQ(bit_buffer, 0x81FF);
    EXPECT_EQ(get_bits(16), 0x81FFu);
    EXPECT_EQ(bit_buffer, 0xFFFF);
    EXPECT_EQ(CurrentHeader.compressed_size, 0);
    EXPECT_EQ(get_bits(16), 0xFFFFu);
    EXPECT_EQ(bit_buffer, 0x0000);  // then zeros, once the count is used up
}

// A stream that needs bits past the entry's data is damaged.  The input
// supplies zero bits there, and a block of codes that take no bits would
// make output from them without end: an entry of no bytes claiming 2 GiB
// made 2 GiB of zeros.  Decoding stops before the symbol that needs those
// bits; the window's bytes go to the sink, every data byte has been taken,
// and decode_entry says the data ran out.
TEST(WindowDecoder, SymbolsPastTheEntrysDataAreNotProduced) {
    struct Case {
        const char* what;
        Bytes stored;
        std::int32_t original_size;
        Bytes output;  // what reaches the sink
        bool intact;
    };
    // 40 literals of the flat code (9 bits each, 8 for two of them) with the
    // last `cut` bytes of the stream missing: those whose bits all lie in
    // the data are produced.
    auto literals_cut = [](const char* what, unsigned cut) {
        StreamBuilder sb;
        sb.block(40);
        Case c{what, {}, 40, {}, false};
        std::vector<std::size_t> ends;
        for (unsigned i = 0; i < 40; ++i) {
            sb.literal('a' + i % 26);
            ends.push_back(sb.bit_count());
        }
        c.stored = sb.finish();
        c.stored.resize(c.stored.size() - cut);
        for (unsigned i = 0; i < 40 && ends[i] <= 8 * c.stored.size(); ++i)
            c.output.push_back(static_cast<std::uint8_t>('a' + i % 26));
        return c;
    };
    // A block of `count` symbols 'x' whose codes take no bits; its header
    // takes 54 bits, 7 bytes.
    auto zero_bit_block = [](unsigned count) {
        StreamBuilder sb;
        sb.raw(count, 16);
        sb.raw(0, 5);
        sb.raw(0, 5);  // pre-code: one value, no bits
        sb.raw(0, 9);
        sb.raw('x', 9);  // literal/length: 'x', no bits
        sb.raw(0, 5);
        sb.raw(0, 5);  // distance: class 0, no bits
        return sb.finish();
    };
    const Case cases[] = {
        {"no data bytes, 2 GiB claimed", {}, 0x7FFFFFFF, {}, false},
        {"no data bytes, 100000 claimed", {}, 100000, {}, false},
        literals_cut("literals, the last byte cut", 1),
        literals_cut("literals, three bytes cut", 3),
        {"zero-bit symbols after a header of 7 bytes: a real expansion", zero_bit_block(1000), 1000,
         Bytes(1000, 'x'), true},
        {"zero-bit symbols, then a block header past the data", zero_bit_block(1000), 1001, Bytes(1000, 'x'),
         false},
    };
    for (const auto& c : cases) {
        reset_decode_state();
        EntrySpec spec = compressed(c.stored, 0);
        spec.original_size = c.original_size;
        OpenedEntry entry(spec);
        output_file = nullptr;
        password_cursor = Options.password;
        crc_register = CRC_PRESET;
        EXPECT_EQ(decode_entry(), c.intact) << c.what;
        EXPECT_EQ(crc_register ^ CRC_PRESET, zuk::crc32(c.output)) << c.what;
        EXPECT_EQ(CurrentHeader.compressed_size, 0) << c.what;
        EXPECT_EQ(entry.position(), static_cast<std::int64_t>(c.stored.size())) << c.what;
    }
}

}  // namespace
