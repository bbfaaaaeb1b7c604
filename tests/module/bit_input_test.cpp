// The module's bit input on its archive stream: where the file ends before
// the entry's count does, the stream has no more bytes and the format's
// bytes of 255 come in their place.  tests/format/bit_input_test.cpp tests
// the bit input itself.
#include <gtest/gtest.h>

#include "archive/header.h"
#include "decode/bit_input.h"
#include "decode/module_decoder.h"
#include "tests/support/decode_fixtures.h"

using namespace test_support;

namespace {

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

}  // namespace
