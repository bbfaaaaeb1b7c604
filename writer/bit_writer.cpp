// Bits go out most significant first: the first bit put is bit 7 of the
// first byte.  The accumulator holds fewer than 32 pending bits between
// calls and hands them on four bytes at a time.
#include "writer/encoder.h"

namespace zuk {

void BitWriter::put(std::uint32_t value, unsigned bits) {
    if (bits == 0) return;
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    acc_ = (acc_ << bits) | (value & mask);
    acc_bits_ += bits;
    bits_ += bits;
    if (acc_bits_ >= 32) {
        acc_bits_ -= 32;
        const auto word = static_cast<std::uint32_t>(acc_ >> acc_bits_);
        const std::uint8_t four[4] = {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                      static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
        bytes_.insert(bytes_.end(), four, four + 4);
        acc_ &= (std::uint64_t{1} << acc_bits_) - 1;
    }
}

void BitWriter::flush_whole_bytes() {
    while (acc_bits_ >= 8) {
        acc_bits_ -= 8;
        bytes_.push_back(static_cast<std::uint8_t>(acc_ >> acc_bits_));
    }
    acc_ &= (std::uint64_t{1} << acc_bits_) - 1;
}

std::vector<std::uint8_t> BitWriter::finish() {
    flush_whole_bytes();
    if (acc_bits_ > 0) {
        bytes_.push_back(static_cast<std::uint8_t>(acc_ << (8 - acc_bits_)));
        acc_ = 0;
        acc_bits_ = 0;
    }
    return std::move(bytes_);
}

void BitWriter::move_bytes_to(ByteSink& sink) {
    flush_whole_bytes();
    if (bytes_.empty()) return;
    sink.write(bytes_.data(), bytes_.size());
    bytes_.clear();
}

}  // namespace zuk
