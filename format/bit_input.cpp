// Bit input of compressed entries.
//
// The stream is read most significant bit first.  `bit_buffer` always holds
// the next 16 bits; behind them wait the top `held_bits` bits of `held_byte`,
// and behind those the bytes not yet taken from the input.  A byte is taken
// only when a caller consumes more bits than are held, so that after the
// last symbol of a well-formed entry the input stands exactly behind the
// entry's data and the next header can be read without a seek.
#include "format/decoder_core.h"

namespace zuk::format {

// Garbling is an XOR of each data byte with the entry's modifier plus the
// password byte in turn, the password repeating from its start; no key is
// stored, only the user's password undoes it.
unsigned char DecoderCore::ungarble_byte(unsigned char byte) {
    unsigned char password_byte = static_cast<unsigned char>(*password_cursor);
    unsigned char key = static_cast<unsigned char>(input->garble_modifier + password_byte);
    // An empty password has nothing to advance over (its key is the modifier
    // alone), but the cursor must still stay inside it.
    if (password_byte != 0) {
        ++password_cursor;
        if (*password_cursor == '\0') password_cursor = input->password;
    }
    return static_cast<unsigned char>(byte ^ key);
}

// The entry's bytes while some remain (255 when the source ends early), zero
// bytes after them.  Every byte handed out is ungarbled, the supplied zero
// bytes included: they advance the password position like real bytes.
unsigned char DecoderCore::next_data_byte() {
    unsigned char byte = 0;
    DecoderInput& in = *input;
    if (in.bytes_left > 0) {
        --in.bytes_left;
        if (in.next < in.end || (in.refill != nullptr && in.refill(in) && in.next < in.end))
            byte = *in.next++;
        else
            byte = 0xFF;
    } else {
        ++bytes_past_data;
    }
    if (in.garbled) byte = ungarble_byte(byte);
    return byte;
}

void DecoderCore::fill_bits(unsigned n) {
    // Top `k` bits (0..8) of `held_byte`, as a number.
    auto top_held_bits = [this](unsigned k) { return static_cast<unsigned>(held_byte) >> (8 - k); };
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

unsigned DecoderCore::get_bits(unsigned n) {
    unsigned value = n == 0 ? 0u : static_cast<unsigned>(bit_buffer) >> (16 - n);
    fill_bits(n);
    return value;
}

// Takes the entry's first two bytes, so that `bit_buffer` holds its first 16
// bits.
void DecoderCore::start_bit_input() {
    bit_buffer = 0;
    held_byte = 0;
    held_bits = 0;
    bytes_past_data = 0;
    fill_bits(16);
}

bool DecoderCore::begin_wide_input(WideBitInput& w) {
    const DecoderInput& in = *input;
    if (in.garbled) return false;
    w.in = in.next;
    w.start = w.in;
    std::size_t available = static_cast<std::size_t>(in.end - w.in);
    if (in.bytes_left <= 0)
        available = 0;
    else if (static_cast<std::size_t>(in.bytes_left) < available)
        available = static_cast<std::size_t>(in.bytes_left);
    w.limit = w.in + available;
    w.bits = static_cast<std::uint64_t>(bit_buffer) << 48 | static_cast<std::uint64_t>(held_byte) << 40;
    w.valid = 16 + held_bits;
    return true;
}

// The plain input holds 16 + h bits, h = 0 to 7, and has taken no byte
// beyond them: the whole bytes beyond go back to the input.  Needs at least
// 16 valid bits.
void DecoderCore::end_wide_input(const WideBitInput& w) {
    unsigned spare = w.valid - 16;
    const unsigned char* in = w.in - (spare >> 3);
    unsigned held = spare & 7;
    bit_buffer = static_cast<std::uint16_t>(w.bits >> 48);
    held_byte = static_cast<std::uint8_t>((w.bits >> 40) & (0xFF00u >> held));
    held_bits = held;
    input->bytes_left -= static_cast<std::int64_t>(in - w.start);
    input->next = in;
}

}  // namespace zuk::format
