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
