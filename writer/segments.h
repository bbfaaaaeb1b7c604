// A long input cut into segments that are encoded independently, side by
// side on several threads, and joined into one stream.  The format has no
// alignment between blocks, so a segment's blocks simply follow the previous
// segment's last bit; each segment is encoded with the window's worth of
// input before it as its dictionary, so its matches reach back as far as a
// single encoder's would.  Where the cuts fall depends only on the input's
// length, never on how many threads do the work, so the stream is the same
// for every thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zuk/format/layout.h"
#include "writer/encoder.h"

namespace zuk {

// Input bytes per segment: 1 MiB for a long input.  A shorter one is cut
// into segments of at least a quarter of that, so that it still gives
// several threads work; not smaller, since each cut costs a little (the
// segment ends its last block and starts its symbol costs afresh).
inline constexpr std::size_t SEGMENT_SIZE = std::size_t{1} << 20;
inline constexpr std::size_t MIN_SEGMENT_SIZE = SEGMENT_SIZE / 4;
// The dictionary each segment starts from.
inline constexpr std::size_t DICTIONARY_SIZE = format::WINDOW_SIZE;

// The segment size for an input of `size` bytes: a function of the size
// alone, so that the cuts never depend on the number of threads.
constexpr std::size_t segment_size(std::uint64_t size) {
    std::size_t s = SEGMENT_SIZE;
    while (s > MIN_SEGMENT_SIZE && size < std::uint64_t{8} * s) s /= 2;
    return s;
}

// One segment's blocks: `bits` bits, most significant first, the last byte
// padded with zero bits.
struct EncodedSegment {
    std::vector<std::uint8_t> bytes;
    std::uint64_t bits = 0;
};

// Encodes data[0, size) after the dictionary data[-dictionary_size, 0).
EncodedSegment encode_segment(const std::uint8_t* data, std::size_t size, std::size_t dictionary_size,
                              const EncoderOptions& options);

// The same for a segment that comes in pieces: the dictionary first (it is
// copied), then its `size` bytes, fed in any number of pieces.
class SegmentEncoder {
public:
    SegmentEncoder(std::size_t size, const std::uint8_t* dictionary, std::size_t dictionary_size,
                   const EncoderOptions& options);
    ~SegmentEncoder();
    SegmentEncoder(const SegmentEncoder&) = delete;
    SegmentEncoder& operator=(const SegmentEncoder&) = delete;

    void feed(const std::uint8_t* data, std::size_t size);
    // Call once, after the last piece.
    EncodedSegment finish();

private:
    class Sink;
    EncodedSegment segment_;
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<Encoder> encoder_;
};

// Appends segments to one stream, bit after bit, and passes its whole bytes
// on to the sink.
class SegmentJoiner {
public:
    explicit SegmentJoiner(ByteSink& sink) : sink_(sink) {}
    void append(const EncodedSegment& segment);
    // Writes the last partial byte, padded with zero bits.
    void finish();
    std::uint64_t bytes_out() const { return bytes_out_; }

private:
    ByteSink& sink_;
    std::vector<std::uint8_t> scratch_;
    std::uint8_t pending_ = 0;    // the high `pending_bits_` bits are stream bits not yet written
    unsigned pending_bits_ = 0;   // 0..7
    std::uint64_t bytes_out_ = 0;
};

// The whole input in segments on one thread: the stream every thread count gives.
std::vector<std::uint8_t> encode_segmented(const std::uint8_t* data, std::size_t size, const EncoderOptions& options);

}  // namespace zuk
