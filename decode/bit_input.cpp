// Bit input of compressed entries.
//
// The stream is read most significant bit first.  `bit_buffer` always holds
// the next 16 bits; behind them wait the top `held_bits` bits of `held_byte`,
// and behind those the bytes not yet taken from `archive_file`.  A byte is
// taken only when a caller consumes more bits than are held, so that after the
// last symbol of a well-formed entry the stream stands exactly behind the
// entry's data and the next header can be read without a seek.
#include "decode/bit_input.h"

#include "archive/archive_file.h"
#include "archive/header.h"
#include "decode/data_path.h"
#include "platform/input_stream.h"

std::uint16_t bit_buffer = 0;
std::uint8_t held_byte = 0;
unsigned held_bits = 0;
unsigned bytes_past_data = 0;

// The entry's bytes while `compressed_size` says some remain (255 when the
// file ends early), zero bytes after them.  Every byte handed out is
// ungarbled, the supplied zero bytes included: they advance the password
// position like real bytes.
unsigned char next_data_byte() {
    unsigned char byte = 0;
    if (CurrentHeader.compressed_size > 0) {
        --CurrentHeader.compressed_size;
        int c = stream_getc(archive_file);
        byte = c < 0 ? 0xFF : static_cast<unsigned char>(c);
    } else {
        ++bytes_past_data;
    }
    if (CurrentHeader.garbled) byte = ungarble_byte(byte);
    return byte;
}

// Top `n` bits (0..8) of `held_byte`, as a number.
static inline unsigned top_held_bits(unsigned n) { return static_cast<unsigned>(held_byte) >> (8 - n); }

void fill_bits(unsigned n) {
    if (n > held_bits) {
        // Move all held bits in, then whole bytes while more than 8 bits are
        // still wanted; the last byte taken becomes the new held byte.
        bit_buffer = static_cast<std::uint16_t>((bit_buffer << held_bits) | top_held_bits(held_bits));
        n -= held_bits;
        for (;;) {
            unsigned char byte = next_data_byte();
            if (n <= 8) {
                held_byte = byte;
                held_bits = 8;
                break;
            }
            bit_buffer = static_cast<std::uint16_t>((bit_buffer << 8) | byte);
            n -= 8;
        }
    }
    bit_buffer = static_cast<std::uint16_t>((bit_buffer << n) | top_held_bits(n));
    held_byte = static_cast<std::uint8_t>(held_byte << n);
    held_bits -= n;
}

unsigned get_bits(unsigned n) {
    unsigned value = n == 0 ? 0u : static_cast<unsigned>(bit_buffer) >> (16 - n);
    fill_bits(n);
    return value;
}

// Takes the entry's first two bytes, so that `bit_buffer` holds its first 16
// bits.
void start_bit_input() {
    bit_buffer = 0;
    held_byte = 0;
    held_bits = 0;
    bytes_past_data = 0;
    fill_bits(16);
}

bool begin_wide_input(WideBitInput& w) {
    if (CurrentHeader.garbled) return false;
    w.in = archive_file.next;
    w.start = w.in;
    std::size_t available = static_cast<std::size_t>(archive_file.end - w.in);
    if (CurrentHeader.compressed_size <= 0)
        available = 0;
    else if (static_cast<std::size_t>(CurrentHeader.compressed_size) < available)
        available = static_cast<std::size_t>(CurrentHeader.compressed_size);
    w.limit = w.in + available;
    w.bits = static_cast<std::uint64_t>(bit_buffer) << 48 | static_cast<std::uint64_t>(held_byte) << 40;
    w.valid = 16 + held_bits;
    return true;
}

// The plain input holds 16 + h bits, h = 0 to 7, and has taken no byte
// beyond them: the whole bytes beyond go back to the stream.  Needs at least
// 16 valid bits.
void end_wide_input(const WideBitInput& w) {
    unsigned spare = w.valid - 16;
    const unsigned char* in = w.in - (spare >> 3);
    unsigned held = spare & 7;
    bit_buffer = static_cast<std::uint16_t>(w.bits >> 48);
    held_byte = static_cast<std::uint8_t>((w.bits >> 40) & (0xFF00u >> held));
    held_bits = held;
    CurrentHeader.compressed_size -= static_cast<std::int32_t>(in - w.start);
    archive_file.next = const_cast<unsigned char*>(in);
}
