// The bit writer's slower paths: whole bytes out, and the end.
#include "writer/encoder.h"

namespace zuk {

void BitWriter::flush_whole_bytes() {
    while (acc_bits_ >= 8) {
        acc_bits_ -= 8;
        bytes_.push_back(static_cast<std::uint8_t>(acc_ >> acc_bits_));
    }
    acc_ &= (std::uint64_t{1} << acc_bits_) - 1;
}

BitWriter::Run::Run(BitWriter& to, std::size_t max_bits) : to_(to), acc_(to.acc_), acc_bits_(to.acc_bits_) {
    const std::size_t used = to.bytes_.size();
    // Whole words of the bits pending and the bits to come.
    to.bytes_.resize(used + (max_bits + acc_bits_) / 32 * 4);
    start_ = out_ = to.bytes_.data() + used;
    start_bits_ = acc_bits_;
}

BitWriter::Run::~Run() {
    const auto stored = static_cast<std::size_t>(out_ - start_);
    to_.bytes_.resize(static_cast<std::size_t>(start_ - to_.bytes_.data()) + stored);
    to_.bits_ += stored * 8 + acc_bits_ - start_bits_;
    to_.acc_ = acc_ & ((std::uint64_t{1} << acc_bits_) - 1);
    to_.acc_bits_ = acc_bits_;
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
