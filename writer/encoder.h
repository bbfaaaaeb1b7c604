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

#include <cstdint>
#include <vector>

namespace zuk {

struct EncoderOptions {
    int level = 6;                    // 0 literals only .. 9 most effort
    unsigned block_symbols = 0;       // symbols per block; 0 = encoder's choice (<= 65536)
    bool literals_only = false;       // no matches at all
    bool skewed_codes = false;        // force long codes (13..16-bit litlen, >8-bit distance)
    unsigned max_distance = 26623;    // largest coded distance used
};

// Encodes `data`; the result is the entry's compressed bytes.
std::vector<std::uint8_t> encode(const std::uint8_t* data, std::size_t size,
                                 const EncoderOptions& options = {});
inline std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& data,
                                        const EncoderOptions& options = {}) {
    return encode(data.data(), data.size(), options);
}

// A bit writer for hand-made streams in tests.
class BitWriter {
public:
    void put(std::uint32_t value, unsigned bits);  // the low `bits` bits, most significant first
    std::vector<std::uint8_t> finish();             // pads the last byte with 0 bits
    std::size_t bit_count() const { return bits_; }
private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t acc_ = 0;
    unsigned acc_bits_ = 0;
    std::size_t bits_ = 0;
};

}  // namespace zuk
