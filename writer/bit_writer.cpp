// The bit writer's slower paths: whole bytes out, more room, and the end.
#include <algorithm>

#include "writer/encoder.h"

namespace zuk {

void BitWriter::grow(std::size_t more) {
    // At least doubling keeps repeated appends cheap, and the first term covers a request larger
    // than that; an empty writer asked for 10 bytes gets 4096.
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
    // Clears the bits just stored: from 19 pending bits, two bytes go out and the low 3 stay.
    acc_ &= (std::uint64_t{1} << acc_bits_) - 1;
}

// The run writes through a raw pointer, so nothing else may grow or empty the buffer before
// end_run, and max_bits must be a true upper bound.
BitWriter::Run BitWriter::start_run(std::size_t max_bits) {
    flush_whole_bytes();
    // The bits to come, and the eight bytes each put stores.
    reserve((max_bits + 7) / 8 + 8);
    Run run;
    run.out_ = bytes_.get() + size_;
    run.acc_ = acc_;
    run.acc_bits_ = acc_bits_;
    return run;
}

void BitWriter::end_run(Run run) {
    const auto stored = static_cast<std::size_t>(run.out_ - (bytes_.get() + size_));
    size_ += stored;
    // Bits pending at the start were already counted: 3 pending before, 2 bytes stored and 5
    // pending after add 16 + 5 - 3 = 18.
    bits_ += stored * 8 + run.acc_bits_ - acc_bits_;
    acc_ = run.acc_ & ((std::uint64_t{1} << run.acc_bits_) - 1);
    acc_bits_ = run.acc_bits_;
}

std::vector<std::uint8_t> BitWriter::finish() {
    flush_whole_bytes();
    std::vector<std::uint8_t> bytes(bytes_.get(), bytes_.get() + size_);
    if (acc_bits_ > 0) {
        // Pads with zeros below: pending 101 becomes 10100000.
        bytes.push_back(static_cast<std::uint8_t>(acc_ << (8 - acc_bits_)));
        acc_ = 0;
        acc_bits_ = 0;
    }
    size_ = 0;
    return bytes;
}

// Up to 7 bits stay in acc_, so the next block continues inside the same byte.
void BitWriter::move_bytes_to(ByteSink& sink) {
    flush_whole_bytes();
    if (size_ == 0) return;
    sink.write(bytes_.get(), size_);
    size_ = 0;
}

}  // namespace zuk
