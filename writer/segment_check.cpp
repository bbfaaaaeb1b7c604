#include "writer/segment_check.h"

#include <limits>

#include "zuk/format/crc32.h"
#include "writer/bit_shift.h"

namespace zuk {

namespace {

class SummingSink : public format::DecoderSink {
public:
    bool write(const unsigned char* data, std::size_t length) override {
        crc = format::crc_update(crc, data, length);
        size += length;
        return true;
    }
    // Kept in its running form; the final XOR is left to the comparison.
    std::uint32_t crc = format::CRC_PRESET;
    std::uint64_t size = 0;
};

// Moves the bits left by `shift` (0..7), so that bit `shift` of the first
// byte becomes the first; the last byte is filled with zero bits.
void shift_left(std::uint8_t* bytes, std::size_t n, unsigned shift) {
    if (shift == 0 || n == 0) return;
    detail::shift_bytes_left(bytes, n, shift, bytes);
    bytes[n - 1] = static_cast<std::uint8_t>(bytes[n - 1] << shift);
}

}  // namespace

SegmentVerdict check_segment(std::uint8_t* bytes, const SegmentSpan& span, const SegmentContent& content,
                             format::Decoder& decoder) {
    constexpr std::size_t LARGEST = std::numeric_limits<std::int32_t>::max();
    const std::size_t n = span.byte_count();
    // Refusing an empty span also makes n at least 1, which the look at bytes[n - 1] needs.
    if (span.end_bit <= span.first_bit || n > LARGEST || content.size > LARGEST) return SegmentVerdict::undecodable;
    // With end_bit 21 this is 3: the low three bits of the last byte, tested before the shift
    // moves them.
    const unsigned spare = static_cast<unsigned>(-span.end_bit & 7);
    if (span.last && (bytes[n - 1] & ((1u << spare) - 1)) != 0) return SegmentVerdict::undecodable;
    shift_left(bytes, n, static_cast<unsigned>(span.first_bit & 7));

    decoder.preset_window(content.before, content.before_size);
    format::DecoderInput in;
    in.next = bytes;
    in.end = bytes + n;
    in.bytes_left = static_cast<std::int32_t>(n);
    SummingSink sink;
    const format::DecodeResult result = decoder.decode(in, static_cast<std::int32_t>(content.size), sink);
    // The shifted input starts at bit 0, so the bits used compare with the span's length, not with
    // end_bit.
    const format::Decoder::Stop stop = decoder.stop(static_cast<std::int32_t>(n), in);
    if (result != format::DecodeResult::done || stop.bits != span.end_bit - span.first_bit ||
        static_cast<std::size_t>(stop.produced) != content.size || !stop.block_ended)
        return SegmentVerdict::undecodable;
    if (sink.size != content.size || (sink.crc ^ format::CRC_PRESET) != content.crc) return SegmentVerdict::other_bytes;
    return SegmentVerdict::good;
}

}  // namespace zuk
