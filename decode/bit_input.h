// The compressed data of an entry as a bit stream, most significant bit first,
// read lazily: a byte is taken only when more bits are needed than are held.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern std::uint16_t bit_buffer;  // the next 16 bits; bit 15 comes first
extern std::uint8_t held_byte;    // bits taken but not yet in bit_buffer, at the top
extern unsigned held_bits;        // 0..8

// Bytes supplied past the entry's data, all zero (or their ungarbled values).
extern unsigned bytes_past_data;

// The input holds 16 + h bits beyond those consumed (h = 0 to 7, whole
// bytes taken), so more bits have been consumed than the entry's data holds
// exactly when a third byte past it has been supplied.  A stream that needs
// those bits is damaged: a symbol made from them is not a symbol of the
// entry.
inline bool bits_ran_out() { return bytes_past_data > 2; }

void start_bit_input();
void fill_bits(unsigned n);       // n = 0..17
unsigned get_bits(unsigned n);    // n = 0..16
unsigned char next_data_byte();

// A 64-bit view of the same input for readers of many short codes in a row
// (the code lengths of a block header).  It reads whole bytes straight from
// the stream's buffer, only while they are there and belong to the entry,
// and only for an entry that is not garbled; on leaving it hands back the
// bytes the plain input would not have taken yet.
struct WideBitInput {
    std::uint64_t bits;  // the next `valid` bits at the top, then zeros or the stream's own next bits
    unsigned valid;
    const unsigned char* in;
    const unsigned char* start;
    const unsigned char* limit;
};

// A refill reads eight bytes and leaves 56 to 63 valid bits.
constexpr unsigned WIDE_REFILL_BYTES = 8;

bool begin_wide_input(WideBitInput& w);  // false for a garbled entry
void end_wide_input(const WideBitInput& w);

// False, with nothing read, when the eight bytes are not all in the buffer
// and the entry.
inline bool refill_wide_input(WideBitInput& w) {
    if (static_cast<std::size_t>(w.limit - w.in) < WIDE_REFILL_BYTES) return false;
    std::uint64_t next;
    std::memcpy(&next, w.in, sizeof next);
    if constexpr (std::endian::native == std::endian::little) next = __builtin_bswap64(next);
    w.bits |= next >> w.valid;
    w.in += (63 - w.valid) >> 3;
    w.valid |= 56;
    return true;
}
