// The decoder core's bit input: 16 bits of look-ahead, lazy byte taking,
// the bytes supplied past the entry's end, ungarbling.  Each test steps a
// core of its own on an entry in memory; the module's bit input on its
// archive stream is tested in tests/module/data_path_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>

#include "format/internal/decoder_core.h"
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

// The core the tests step by hand: one of their own, not the module's.
zuk::format::DecoderCore& core() {
    static const auto c = std::make_unique<zuk::format::DecoderCore>();
    return *c;
}
std::uint16_t& bit_buffer = core().bit_buffer;
std::uint8_t& held_byte = core().held_byte;
unsigned& held_bits = core().held_bits;

void start_bit_input() { core().start_bit_input(); }
void fill_bits(unsigned n) { core().fill_bits(n); }
unsigned get_bits(unsigned n) { return core().get_bits(n); }

// The entry as the core's input (ungarbled with `password` where it is
// garbled), the bit input not yet started.  It stays the input until the
// next one is opened.
MemoryInput& open_entry(const EntrySpec& spec, const char* password = "") {
    static std::optional<MemoryInput> entry;
    entry.emplace(spec);
    entry->input().password = password;
    core().input = &entry->input();
    core().password_cursor = password;
    return *entry;
}

TEST(BitInput, WorkedExampleOfThreeBytes) {
    MemoryInput& entry = open_entry(entry_of({0xA5, 0x0F, 0xF0}));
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
    EXPECT_EQ(entry.input().bytes_left, 0);
    EXPECT_EQ(entry.position(), 3);  // the bytes behind the entry are never touched
}

TEST(BitInput, ZeroBitsChangeNothingAndTakeNoByte) {
    MemoryInput& entry = open_entry(entry_of({0x12, 0x34, 0x56}));
    start_bit_input();
    fill_bits(0);
    EXPECT_EQ(get_bits(0), 0u);
    EXPECT_EQ(bit_buffer, 0x1234);
    EXPECT_EQ(held_bits, 0u);
    EXPECT_EQ(entry.position(), 2);
    EXPECT_EQ(entry.input().bytes_left, 1);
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
        MemoryInput& entry = open_entry(entry_of(c.stored));
        start_bit_input();
        EXPECT_EQ(bit_buffer, c.expected_buffer);
        EXPECT_EQ(entry.input().bytes_left, 0);
        EXPECT_EQ(entry.position(), static_cast<std::int64_t>(c.stored.size()));
        // Further bits keep coming as zeros without reading on.
        EXPECT_EQ(get_bits(16), c.expected_buffer);
        EXPECT_EQ(get_bits(16), 0u);
        EXPECT_EQ(entry.position(), static_cast<std::int64_t>(c.stored.size()));
    }
}

// Any sequence of reads gives the stream's bits in order, and the input never
// holds more than 16 + 7 bits beyond what was consumed.
TEST(BitInput, RandomReadSizesFollowTheBitStreamLazily) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 40; ++round) {
        Bytes stored(1 + rng() % 64);
        for (auto& b : stored) b = static_cast<std::uint8_t>(rng());
        MemoryInput& entry = open_entry(entry_of(stored));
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
            ASSERT_EQ(entry.input().bytes_left, static_cast<std::int64_t>(stored.size() - taken));
            ASSERT_EQ(held_bits, needed * 8 - 16 - consumed);
        }
    }
}

TEST(BitInput, GarbledBytesAreUngarbledBeforeUseZeroFillIncluded) {
    EntrySpec spec = entry_of({0x10, 0x20, 0x30});
    spec.garbled = true;
    spec.modifier = 0x05;
    MemoryInput& entry = open_entry(spec, "ab");
    start_bit_input();
    // Keys: 0x05 + 'a' = 0x66, 0x05 + 'b' = 0x67, then 'a' again.
    EXPECT_EQ(bit_buffer, ((0x10 ^ 0x66) << 8) | (0x20 ^ 0x67));
    get_bits(16);
    EXPECT_EQ(bit_buffer, ((0x30 ^ 0x66) << 8) | (0x00 ^ 0x67));
    EXPECT_EQ(entry.position(), 3);
}

TEST(BitInput, GarbledEmptyEntryGivesTheKeysThemselves) {
    EntrySpec spec = entry_of({});
    spec.garbled = true;
    spec.modifier = 0x80;
    MemoryInput& entry = open_entry(spec, "xyz");
    start_bit_input();
    EXPECT_EQ(bit_buffer, (((0x80 + 'x') & 0xFF) << 8) | ((0x80 + 'y') & 0xFF));
    EXPECT_EQ(entry.position(), 0);
}

}  // namespace
