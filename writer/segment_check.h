// The read-back check of one segment of a compressed entry, on its own.
//
// A segment starts a fresh block at a known bit of the entry's data, and its
// matches reach at most a window back into the content before it.  Decoded
// from that bit, with that content as the decoder's window, it must give
// exactly its own content and take exactly its own bits, its last block
// used up.  When every segment of an entry passes, a decoder that reads the
// entry from its start meets each segment in the same state (the same
// window, a block about to begin at the same bit), so by induction it
// decodes the whole entry to the content: the segments can be checked side
// by side, each as soon as its bits are written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zuk/format/decoder.h"

namespace zuk {

// Where a segment's bits lie in its entry's data.
struct SegmentSpan {
    std::uint64_t first_bit = 0;
    std::uint64_t end_bit = 0;  // one past its last bit
    bool last = false;          // the entry's last segment: its last byte ends the data

    std::uint64_t first_byte() const { return first_bit / 8; }
    // The bytes of the entry's data that hold the span.
    std::size_t byte_count() const { return static_cast<std::size_t>((end_bit + 7) / 8 - first_bit / 8); }
};

// What the segment should give: its content's size and CRC-32, and the
// content before it (the dictionary it was encoded with; none for the first).
struct SegmentContent {
    std::size_t size = 0;
    std::uint32_t crc = 0;
    const std::uint8_t* before = nullptr;
    std::size_t before_size = 0;
};

// From good to worst.
enum class SegmentVerdict {
    good,
    other_bytes,  // decodes, but to other bytes than its content
    undecodable,  // bad codes, bits past its span, or not ending where it should
};

// Checks the segment whose span's bytes (ungarbled) are `bytes`, which it
// shifts in place.  The entry's last segment must also leave the spare
// bits of the data's last byte zero, as the writer pads it.  (The encoder
// ends every segment with the end of a block, the last one too.)
SegmentVerdict check_segment(std::uint8_t* bytes, const SegmentSpan& span, const SegmentContent& content,
                             format::Decoder& decoder);

}  // namespace zuk
