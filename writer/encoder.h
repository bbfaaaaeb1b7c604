// Encoder for the compressed data format of entries (method 1): LZ77 over a
// 26624-byte window with Huffman-coded blocks.
//
// Bit stream, most significant bit first, blocks with no alignment between:
//   16 bits   number of symbols in the block (0 means 65536)
//   pre-code lengths   (19 symbols, 5-bit count, zero run after index 3)
//   literal/length code lengths (9-bit count, coded with the pre-code)
//   distance code lengths        (17 symbols, 5-bit count)
//   the symbols: literal 0..255, or match 256..509 (length s - 253) followed
//   by a distance class 0..16 and its p - 1 extra bits.
// There is no end symbol: the decoder stops after original_size bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace zuk {

struct EncoderOptions {
    int level = 6;                    // 0 literals only .. 9 most effort
    unsigned block_symbols = 0;       // symbols per block; 0 = encoder's choice (<= 65536)
    bool literals_only = false;       // no matches at all
    bool skewed_codes = false;        // force long codes (13..16-bit litlen, >8-bit distance)
    // Largest coded distance used: at most 26623 in this format.  Up to
    // 32767 only to measure what a larger window would give (the benchmark
    // of the window's cost): no decoder of the format reads such a stream.
    unsigned max_distance = 26623;
};

// Where encoded bytes go as they are made.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const std::uint8_t* data, std::size_t size) = 0;
};

// A bit writer: the encoder's output, and hand-made streams in tests.
// Bits go out most significant first: the first bit put is bit 7 of the
// first byte.  The accumulator holds fewer than 32 pending bits between
// calls and hands them on four bytes at a time.
class BitWriter {
public:
    // The low `bits` bits of `value` (at most 32), most significant first.
    void put(std::uint32_t value, unsigned bits) {
        acc_ = (acc_ << bits) | (value & ((std::uint64_t{1} << bits) - 1));
        acc_bits_ += bits;
        bits_ += bits;
        if (acc_bits_ >= 32) spill_word();
    }
    std::vector<std::uint8_t> finish();             // pads the last byte with 0 bits
    std::size_t bit_count() const { return bits_; }
    // Hands the whole bytes written so far to `sink`; the bits of a
    // partial byte stay.
    void move_bytes_to(ByteSink& sink);

    // A long series of put()s in a value that the caller keeps in locals,
    // so that the compiler holds its state in registers: the bytes it
    // stores may alias anything whose address is taken, the writer's
    // members too.  Each put stores the pending bits as eight bytes and
    // moves on by the whole bytes among them, so fewer than 8 bits stay
    // pending and no put has to test whether the accumulator is full.
    class Run {
    public:
        // `value` below 2^bits, `bits` at most 56.
        void put(std::uint64_t value, unsigned bits) {
            acc_ = acc_ << bits | value;
            acc_bits_ += bits;
            // The pending bits at the top (two shifts: none may be 64).
            std::uint64_t word = acc_ << (63 - acc_bits_) << 1;
            if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
            std::memcpy(out_, &word, 8);
            out_ += acc_bits_ / 8;
            acc_bits_ %= 8;
        }

    private:
        friend class BitWriter;
        std::uint8_t* out_;
        std::uint64_t acc_;
        unsigned acc_bits_;
    };
    // Makes room for `max_bits` bits; no other call until end_run().
    Run start_run(std::size_t max_bits);
    // Takes the run's state back.
    void end_run(Run run);

private:
    void spill_word() {
        acc_bits_ -= 32;
        const auto word = static_cast<std::uint32_t>(acc_ >> acc_bits_);
        reserve(4);
        std::uint8_t* out = bytes_.get() + size_;
        out[0] = static_cast<std::uint8_t>(word >> 24);
        out[1] = static_cast<std::uint8_t>(word >> 16);
        out[2] = static_cast<std::uint8_t>(word >> 8);
        out[3] = static_cast<std::uint8_t>(word);
        size_ += 4;
        acc_ &= (std::uint64_t{1} << acc_bits_) - 1;
    }
    // Room for `more` bytes after the ones written.
    void reserve(std::size_t more) {
        if (capacity_ - size_ < more) grow(more);
    }
    void grow(std::size_t more);
    void flush_whole_bytes();
    // The bytes written and not yet handed on.  Grown without being
    // cleared: every byte is stored before it counts.
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::uint64_t acc_ = 0;
    unsigned acc_bits_ = 0;
    std::size_t bits_ = 0;
};

// Streaming encoder: the input comes in pieces of any size, the compressed
// bytes go to the sink as blocks are completed.  Memory stays the same
// whatever the input's length: the window, a few hundred KiB of input ahead
// of it and up to two blocks of symbols.
class Encoder {
public:
    Encoder(ByteSink& sink, const EncoderOptions& options = {});
    // With a dictionary: the bytes that stand right before the input (at
    // most a window's worth is kept), which matches may copy from but which
    // are not encoded themselves.
    Encoder(ByteSink& sink, const EncoderOptions& options, const std::uint8_t* dictionary,
            std::size_t dictionary_size);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    void feed(const std::uint8_t* data, std::size_t size);
    // Encodes what is left and writes the last byte; call once, after the
    // last feed.
    void finish();

    std::uint64_t bytes_in() const;   // fed so far
    std::uint64_t bytes_out() const;  // written to the sink so far
    // Bits of the stream so far; after finish(), the last byte holds
    // bits_out() % 8 of them (all 8 when that is 0), then zero bits.
    std::uint64_t bits_out() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Encodes `data`; the result is the entry's compressed bytes.
std::vector<std::uint8_t> encode(const std::uint8_t* data, std::size_t size,
                                 const EncoderOptions& options = {});
inline std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& data,
                                        const EncoderOptions& options = {}) {
    return encode(data.data(), data.size(), options);
}

}  // namespace zuk
