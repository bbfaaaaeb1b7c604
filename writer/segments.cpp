/*
 * Encodes pieces of an input into separate bit strings and puts these together without gaps. A
 * SegmentEncoder's output goes through a sink into the segment's own vector, which finish() hands
 * over with its bit count. SegmentJoiner keeps up to seven unwritten bits between calls and shifts
 * the next segment to follow them, so segments must be appended in input order.
 */
#include "writer/segments.h"

#include <algorithm>

#include "writer/bit_shift.h"

namespace zuk {

namespace {

class VectorSink : public ByteSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& to) : to_(to) {}
    void write(const std::uint8_t* data, std::size_t size) override { to_.insert(to_.end(), data, data + size); }

private:
    std::vector<std::uint8_t>& to_;
};

}  // namespace

class SegmentEncoder::Sink : public VectorSink {
public:
    using VectorSink::VectorSink;
};

SegmentEncoder::SegmentEncoder(std::size_t size, const std::uint8_t* dictionary, std::size_t dictionary_size,
                               const EncoderOptions& options) {
    segment_.bytes.reserve(size / 2 + 64);
    // The sink refers to segment_.bytes and the encoder is given the sink, so they are built in
    // this order.
    sink_ = std::make_unique<Sink>(segment_.bytes);
    encoder_ = std::make_unique<Encoder>(*sink_, options, dictionary, dictionary_size);
}

// Defined here, where Sink is a complete type, as unique_ptr needs to delete it.
SegmentEncoder::~SegmentEncoder() = default;

void SegmentEncoder::feed(const std::uint8_t* data, std::size_t size) { encoder_->feed(data, size); }

EncodedSegment SegmentEncoder::finish() {
    encoder_->finish();
    segment_.bits = encoder_->bits_out();
    return std::move(segment_);
}

EncodedSegment encode_segment(const std::uint8_t* data, std::size_t size, std::size_t dictionary_size,
                              const EncoderOptions& options) {
    SegmentEncoder encoder(size, data - dictionary_size, dictionary_size, options);
    encoder.feed(data, size);
    return encoder.finish();
}

void SegmentJoiner::append(const EncodedSegment& segment) {
    if (segment.bits == 0) return;
    const std::size_t whole = static_cast<std::size_t>(segment.bits / 8);
    const unsigned tail = static_cast<unsigned>(segment.bits % 8);
    const std::uint8_t* in = segment.bytes.data();
    if (pending_bits_ == 0) {
        sink_.write(in, whole);
        bytes_out_ += whole;
        // The segment's padding is zero, so pending_ is zero below the tail, which the later ORs
        // rely on.
        pending_ = tail != 0 ? in[whole] : 0;
        pending_bits_ = tail;
        return;
    }
    // Every byte shifted right by the bits already pending: each output
    // byte is made of two input bytes, with no carry from one to the next,
    // so that the loop runs many bytes at a time.
    const unsigned k = pending_bits_;
    scratch_.resize(whole);
    if (whole > 0) {
        scratch_[0] = static_cast<std::uint8_t>(pending_ | in[0] >> k);
        detail::shift_bytes_left(in, whole, 8 - k, scratch_.data() + 1);
    }
    // The last k bits of the whole bytes, moved to the top; with no whole byte the old pending
    // bits stay in hand.
    std::uint8_t carry = whole > 0 ? static_cast<std::uint8_t>(in[whole - 1] << (8 - k)) : pending_;
    sink_.write(scratch_.data(), whole);
    bytes_out_ += whole;
    unsigned bits = k;
    if (tail != 0) {
        carry = static_cast<std::uint8_t>(carry | in[whole] >> k);
        bits += tail;
        // With k = 5 and tail = 6, 11 bits are in hand: one byte goes out and the last 3 stay,
        // moved up by 8 - 5 = 3.
        if (bits >= 8) {
            sink_.write(&carry, 1);
            ++bytes_out_;
            carry = static_cast<std::uint8_t>(in[whole] << (8 - k));
            bits -= 8;
        }
    }
    pending_ = bits == 0 ? 0 : carry;
    pending_bits_ = bits;
}

void SegmentJoiner::finish() {
    if (pending_bits_ == 0) return;
    // The bits below the pending ones are already zero.
    sink_.write(&pending_, 1);
    ++bytes_out_;
    pending_ = 0;
    pending_bits_ = 0;
}

std::vector<std::uint8_t> encode_segmented(const std::uint8_t* data, std::size_t size, const EncoderOptions& options) {
    std::vector<std::uint8_t> out;
    VectorSink sink(out);
    SegmentJoiner joiner(sink);
    // A 3 MiB input gives a step of 256 KiB, so 12 segments; the first has an empty dictionary.
    const std::size_t step = segment_size(size);
    for (std::size_t at = 0; at < size; at += step) {
        const std::size_t n = std::min(step, size - at);
        joiner.append(encode_segment(data + at, n, std::min(at, DICTIONARY_SIZE), options));
    }
    joiner.finish();
    return out;
}

}  // namespace zuk
