// The bit input: 16 bits of look-ahead, lazy byte taking, the bytes supplied
// past the entry's end, ungarbling.
#include <gtest/gtest.h>

#include <random>

#include "archive/header.h"
#include "decode/bit_input.h"
#include "decode/data_path.h"
#include "decode/module_decoder.h"
#include "state/options.h"
#include "tests/support/decode_fixtures.h"

using namespace test_support;
using zuk::Bytes;

namespace {

EntrySpec entry_of(Bytes stored, std::int32_t compressed_size = -1) {
    EntrySpec spec;
    spec.stored = std::move(stored);
    spec.after = {0x60, 0xEA};  // whatever follows must stay unread
    spec.compressed_size = compressed_size;
    return spec;
}

TEST(BitInput, WorkedExampleOfThreeBytes) {
    reset_decode_state();
    OpenedEntry entry(entry_of({0xA5, 0x0F, 0xF0}));
    start_bit_input();
    EXPECT_EQ(bit_buffer, 0xA50F);
    EXPECT_EQ(held_bits, 0u);
    EXPECT_EQ(entry.position(), 2);

    EXPECT_EQ(get_bits(3), 5u);
    EXPECT_EQ(bit_buffer, 0x287F);
    EXPECT_EQ(held_bits, 5u);
    EXPECT_EQ(held_byte, 0x80);  // the five bits 10000 of 0xF0 not yet used, at the top
    EXPECT_EQ(entry.position(), 3);

    EXPECT_EQ(get_bits(16), 0x287Fu);
    EXPECT_EQ(CurrentHeader.compressed_size, 0);
    EXPECT_EQ(entry.position(), 3);  // the bytes behind the entry are never touched
}

TEST(BitInput, ZeroBitsChangeNothingAndTakeNoByte) {
    reset_decode_state();
    OpenedEntry entry(entry_of({0x12, 0x34, 0x56}));
    start_bit_input();
    fill_bits(0);
    EXPECT_EQ(get_bits(0), 0u);
    EXPECT_EQ(bit_buffer, 0x1234);
    EXPECT_EQ(held_bits, 0u);
    EXPECT_EQ(entry.position(), 2);
    EXPECT_EQ(CurrentHeader.compressed_size, 1);
}

TEST(BitInput, ShortEntriesAreFilledWithZeroBytes) {
    struct Case {
        Bytes stored;
        std::uint16_t expected_buffer;
    } cases[] = {
        {{}, 0x0000},
        {{0xC3}, 0xC300},
    };
    for (const auto& c : cases) {
        reset_decode_state();
        OpenedEntry entry(entry_of(c.stored));
        start_bit_input();
        EXPECT_EQ(bit_buffer, c.expected_buffer);
        EXPECT_EQ(CurrentHeader.compressed_size, 0);
        EXPECT_EQ(entry.position(), static_cast<std::int64_t>(c.stored.size()));
        // Further bits keep coming as zeros without reading on.
        EXPECT_EQ(get_bits(16), c.expected_buffer);
        EXPECT_EQ(get_bits(16), 0u);
        EXPECT_EQ(entry.position(), static_cast<std::int64_t>(c.stored.size()));
    }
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

// Any sequence of reads gives the stream's bits in order, and the input never
// holds more than 16 + 7 bits beyond what was consumed.
TEST(BitInput, RandomReadSizesFollowTheBitStreamLazily) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 40; ++round) {
        Bytes stored(1 + rng() % 64);
        for (auto& b : stored) b = static_cast<std::uint8_t>(rng());
        reset_decode_state();
        OpenedEntry entry(entry_of(stored));
        auto stream_bit = [&](std::size_t i) -> unsigned {
            return i / 8 < stored.size() ? (stored[i / 8] >> (7 - i % 8)) & 1 : 0;
        };
        start_bit_input();
        std::size_t consumed = 0;
        while (consumed < stored.size() * 8 + 40) {
            unsigned n = rng() % 18;
            if (n <= 16 && rng() % 2) {
                unsigned expected = 0;
                for (unsigned i = 0; i < n; ++i) expected = (expected << 1) | stream_bit(consumed + i);
                ASSERT_EQ(get_bits(n), expected) << "round " << round << " at bit " << consumed;
            } else {
                fill_bits(n);
            }
            consumed += n;
            std::size_t needed = (16 + consumed + 7) / 8;
            std::size_t taken = needed < stored.size() ? needed : stored.size();
            ASSERT_EQ(entry.position(), static_cast<std::int64_t>(taken));
            ASSERT_EQ(CurrentHeader.compressed_size, static_cast<std::int32_t>(stored.size() - taken));
            ASSERT_EQ(held_bits, needed * 8 - 16 - consumed);
        }
    }
}

TEST(BitInput, GarbledBytesAreUngarbledBeforeUseZeroFillIncluded) {
    reset_decode_state();
    set_password("ab");
    EntrySpec spec = entry_of({0x10, 0x20, 0x30});
    spec.garbled = true;
    spec.modifier = 0x05;
    OpenedEntry entry(spec);
    password_cursor = Options.password;
    start_bit_input();
    // Keys: 0x05 + 'a' = 0x66, 0x05 + 'b' = 0x67, then 'a' again.
    EXPECT_EQ(bit_buffer, ((0x10 ^ 0x66) << 8) | (0x20 ^ 0x67));
    get_bits(16);
    EXPECT_EQ(bit_buffer, ((0x30 ^ 0x66) << 8) | (0x00 ^ 0x67));
    EXPECT_EQ(entry.position(), 3);
}

TEST(BitInput, GarbledEmptyEntryGivesTheKeysThemselves) {
    reset_decode_state();
    set_password("xyz");
    EntrySpec spec = entry_of({});
    spec.garbled = true;
    spec.modifier = 0x80;
    OpenedEntry entry(spec);
    password_cursor = Options.password;
    start_bit_input();
    EXPECT_EQ(bit_buffer, (((0x80 + 'x') & 0xFF) << 8) | ((0x80 + 'y') & 0xFF));
    EXPECT_EQ(entry.position(), 0);
}

}  // namespace
