// The read-back check of one segment on its own: two segments of a text
// encoded as the packing tool encodes them and joined bit after bit, then
// each checked from its own bit with the content before it as the window,
// as the check does it; and the ways a write or a claim can be wrong.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "writer/segment_check.h"
#include "writer/segments.h"

namespace {

using zuk::SegmentSpan;
using zuk::SegmentVerdict;

class VectorSink : public zuk::ByteSink {
public:
    void write(const std::uint8_t* data, std::size_t size) override { bytes.insert(bytes.end(), data, data + size); }
    std::vector<std::uint8_t> bytes;
};

// Words drawn from a small vocabulary: matches near and far, into the
// dictionary too.
std::vector<std::uint8_t> text(std::size_t size) {
    static const char* const WORDS[] = {"segment ", "window ", "block ", "the ", "of ", "bits ", "check\n", "read "};
    std::mt19937 random(7);
    std::vector<std::uint8_t> out;
    while (out.size() < size) {
        const std::string w = WORDS[random() % 8];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(size);
    return out;
}

// Two segments whose joint falls inside a byte and whose stream ends inside
// one, so that both the shift and the padding are tested.
struct Joined {
    std::vector<std::uint8_t> content;
    std::size_t cut = 0;
    std::vector<std::uint8_t> stream;
    SegmentSpan first, second;
};

Joined joined() {
    const zuk::EncoderOptions options;
    for (std::size_t cut = 150000;; ++cut) {
        Joined j;
        j.content = text(cut + 120000 + (cut & 3));
        j.cut = cut;
        const zuk::EncodedSegment a = zuk::encode_segment(j.content.data(), cut, 0, options);
        const zuk::EncodedSegment b = zuk::encode_segment(j.content.data() + cut, j.content.size() - cut,
                                                          zuk::DICTIONARY_SIZE, options);
        if (a.bits % 8 == 0 || (a.bits + b.bits) % 8 == 0) continue;
        VectorSink sink;
        zuk::SegmentJoiner joiner(sink);
        joiner.append(a);
        joiner.append(b);
        joiner.finish();
        j.stream = sink.bytes;
        j.first = {0, a.bits, false};
        j.second = {a.bits, a.bits + b.bits, true};
        return j;
    }
}

struct Claim {
    SegmentSpan span;
    zuk::SegmentContent content;
    std::vector<std::uint8_t> bytes;  // the span's bytes as read back
};

Claim second_segment(const Joined& j) {
    Claim c;
    c.span = j.second;
    c.content.size = j.content.size() - j.cut;
    c.content.crc = zuk::crc32(j.content.data() + j.cut, c.content.size);
    c.content.before = j.content.data() + j.cut - zuk::DICTIONARY_SIZE;
    c.content.before_size = zuk::DICTIONARY_SIZE;
    const auto from = j.stream.begin() + static_cast<std::ptrdiff_t>(c.span.first_byte());
    c.bytes.assign(from, from + static_cast<std::ptrdiff_t>(c.span.byte_count()));
    return c;
}

SegmentVerdict check(Claim c) {
    zuk::format::Decoder decoder;
    return zuk::check_segment(c.bytes.data(), c.span, c.content, decoder);
}

TEST(SegmentCheck, EachSegmentOfAJoinedStreamChecksOnItsOwn) {
    const Joined j = joined();
    Claim first;
    first.span = j.first;
    first.content.size = j.cut;
    first.content.crc = zuk::crc32(j.content.data(), j.cut);
    first.bytes.assign(j.stream.begin(), j.stream.begin() + static_cast<std::ptrdiff_t>(j.first.byte_count()));
    EXPECT_EQ(check(first), SegmentVerdict::good);
    EXPECT_EQ(check(second_segment(j)), SegmentVerdict::good);
    // One decoder for both, the second after the first, as a thread of the check runs them.
    zuk::format::Decoder decoder;
    Claim second = second_segment(j);
    EXPECT_EQ(zuk::check_segment(first.bytes.data(), first.span, first.content, decoder), SegmentVerdict::good);
    EXPECT_EQ(zuk::check_segment(second.bytes.data(), second.span, second.content, decoder), SegmentVerdict::good);
}

TEST(SegmentCheck, FindsEveryWayTheBitsOrTheClaimCanBeWrong) {
    const Joined j = joined();
    const std::vector<std::uint8_t> zeros(zuk::DICTIONARY_SIZE, 0);
    struct Case {
        const char* what;
        std::function<void(Claim&)> change;
        SegmentVerdict verdict;
    };
    const Case cases[] = {
        {"starts a bit late", [](Claim& c) { ++c.span.first_bit; }, SegmentVerdict::undecodable},
        {"ends a bit early", [](Claim& c) { --c.span.end_bit; }, SegmentVerdict::undecodable},
        {"ends a byte late", [](Claim& c) { c.span.end_bit += 8; c.bytes.push_back(0); }, SegmentVerdict::undecodable},
        {"is one byte shorter", [](Claim& c) { --c.content.size; }, SegmentVerdict::undecodable},
        {"has another CRC", [](Claim& c) { c.content.crc ^= 1; }, SegmentVerdict::other_bytes},
        {"a window of zeros", [&](Claim& c) { c.content.before = zeros.data(); }, SegmentVerdict::other_bytes},
        {"a padding bit set", [](Claim& c) { c.bytes.back() |= 1; }, SegmentVerdict::undecodable},
        {"a bit of its codes flipped", [](Claim& c) { c.bytes[3] ^= 0x10; }, SegmentVerdict::undecodable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Claim claim = second_segment(j);
        c.change(claim);
        EXPECT_EQ(check(claim), c.verdict);
    }
    // Damage anywhere in its bytes is found, one way or the other (the
    // first byte also holds the first segment's last bits).
    const Claim intact = second_segment(j);
    for (std::size_t at = 1; at < intact.bytes.size(); at += 997) {
        Claim damaged = intact;
        damaged.bytes[at] ^= 0x20;
        EXPECT_NE(check(damaged), SegmentVerdict::good) << "at " << at;
    }
}

}  // namespace
