// The bit writer's slower paths: whole bytes out, more room, and the end.
#include <algorithm>

#include "writer/encoder.h"

namespace zuk {

void BitWriter::grow(std::size_t more) {
    const std::size_t capacity = std::max(size_ + more, capacity_ * 2 + 4096);
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
}

void BitWriter::flush_whole_bytes() {
    reserve(acc_bits_ / 8);
    while (acc_bits_ >= 8) {
        acc_bits_ -= 8;
        bytes_[size_++] = static_cast<std::uint8_t>(acc_ >> acc_bits_);
    }
    acc_ &= (std::uint64_t{1} << acc_bits_) - 1;
}

BitWriter::Run::Run(BitWriter& to, std::size_t max_bits) : to_(to) {
    to.flush_whole_bytes();
    // The bits to come, and the eight bytes each put stores.
    to.reserve((max_bits + 7) / 8 + 8);
    start_ = out_ = to.bytes_.get() + to.size_;
    acc_ = to.acc_;
    acc_bits_ = start_bits_ = to.acc_bits_;
}

BitWriter::Run::~Run() {
    const auto stored = static_cast<std::size_t>(out_ - start_);
    to_.size_ += stored;
    to_.bits_ += stored * 8 + acc_bits_ - start_bits_;
    to_.acc_ = acc_ & ((std::uint64_t{1} << acc_bits_) - 1);
    to_.acc_bits_ = acc_bits_;
}

std::vector<std::uint8_t> BitWriter::finish() {
    flush_whole_bytes();
    std::vector<std::uint8_t> bytes(bytes_.get(), bytes_.get() + size_);
    if (acc_bits_ > 0) {
        bytes.push_back(static_cast<std::uint8_t>(acc_ << (8 - acc_bits_)));
        acc_ = 0;
        acc_bits_ = 0;
    }
    size_ = 0;
    return bytes;
}

void BitWriter::move_bytes_to(ByteSink& sink) {
    flush_whole_bytes();
    if (size_ == 0) return;
    sink.write(bytes_.get(), size_);
    size_ = 0;
}

}  // namespace zuk
