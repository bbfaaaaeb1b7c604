// The format core used by a program that is not the module: headers parsed
// from bytes in memory, the DOS time stamp both ways, and decoders as values.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "format/decoder.h"
#include "format/dos_time.h"
#include "format/header.h"
#include "format/header_encode.h"
#include "format/held_header.h"
#include "tests/support/stream_builder.h"
#include "tests/support/archive_builder.h"
#include "writer/encoder.h"

namespace {

using namespace zuk::format;

// The tests below depend on these values: the name is 15 characters long with 5 before the file
// part, the comment has 9 characters, and there are two extended headers. Changing one of them
// means changing the expectations that count on it.
zuk::HeaderFields sample_fields() {
    zuk::HeaderFields h;
    h.host_os = HOST_UNIX;
    h.flags = FLAG_GARBLED;
    h.method = METHOD_COMPRESSED;
    h.file_type = TYPE_TEXT;
    h.garble_modifier = 0x5C;
    h.timestamp = 0x5D8A6B21;
    h.file_mode = ATTR_ARCHIVE | ATTR_READ_ONLY;
    h.host_data = {0xAB, 0xCD};
    h.first_header_size = 32;
    h.name = "DOCS\\README.TXT";
    h.comment = "a comment";
    h.extended_headers = {{1, 2, 3}, {4}};
    return h;
}

TEST(HeaderParsing, AWrittenHeaderReadsBackWithEveryField) {
    // The three numbers are the compressed size, the original size and the file CRC, in that
    // order. All three differ, so a swap between fields would show in the checks below.
    zuk::Bytes bytes = zuk::encode_header(sample_fields(), 1234, 56789, 0xDEADBEEF);
    // One byte after the header proves that the parser stops by itself: the reported length must
    // cover the extended headers but not this byte.
    bytes.push_back(0x77);  // the entry's data
    HeaderFrameResult r = parse_header_frame(bytes);
    ASSERT_EQ(r.fault, HeaderFault::none);
    EXPECT_FALSE(r.end_marker);
    EXPECT_EQ(r.length, bytes.size() - 1);
    EXPECT_EQ(r.extended_headers, 2u);
    const Header& h = r.header;
    EXPECT_EQ(h.first_header_size, 32);
    EXPECT_EQ(h.host_os, HOST_UNIX);
    EXPECT_TRUE(is_garbled(h));
    EXPECT_EQ(h.method, METHOD_COMPRESSED);
    EXPECT_EQ(h.file_type, TYPE_TEXT);
    EXPECT_EQ(h.garble_modifier, 0x5C);
    EXPECT_EQ(h.timestamp, 0x5D8A6B21u);
    EXPECT_EQ(h.compressed_size, 1234u);
    EXPECT_EQ(h.original_size, 56789u);
    EXPECT_EQ(h.file_crc, 0xDEADBEEFu);
    // The sample sets no position, so this value comes from the name: "DOCS\" takes offsets 0 to 4
    // and README.TXT starts at 5.
    EXPECT_EQ(h.file_spec_position, 5);
    EXPECT_EQ(h.file_mode, ATTR_ARCHIVE | ATTR_READ_ONLY);
    // Two bytes went in and four come back: with a fixed part of 32 bytes the host data field is
    // wider than the sample's value, and the rest reads as zero.
    EXPECT_EQ(std::vector<std::uint8_t>(h.host_data.begin(), h.host_data.end()), (std::vector<std::uint8_t>{0xAB, 0xCD, 0, 0}));
    EXPECT_EQ(h.name, "DOCS\\README.TXT");
    EXPECT_EQ(h.comment, "a comment");
}

TEST(HeaderParsing, EveryFaultHasItsReason) {
    const zuk::Bytes good = zuk::encode_header(sample_fields(), 1, 2, 3);
    // Each call changes a fresh copy of the sample before encoding, so a case differs from the
    // good header in one field only.
    auto with = [](auto change) {
        zuk::HeaderFields h = sample_fields();
        change(h);
        return zuk::encode_header(h, 1, 2, 3);
    };
    // The short inputs also pin the order of the checks. The 2601 case has just four bytes yet
    // must report too_large, not truncated, so the size limit is judged before the body is looked
    // for. The other id comes with size 0 and must still be bad_id, not an end marker.
    const struct {
        const char* what;
        zuk::Bytes bytes;
        HeaderFault fault;
    } cases[] = {
        {"three bytes", zuk::Bytes(good.begin(), good.begin() + 3), HeaderFault::truncated},
        {"cut inside the basic header", zuk::Bytes(good.begin(), good.begin() + 20), HeaderFault::truncated},
        {"cut inside the extended headers", zuk::Bytes(good.begin(), good.end() - 3), HeaderFault::truncated},
        {"another id", zuk::Bytes{0x61, 0xEA, 0, 0}, HeaderFault::bad_id},
        {"a size of 2601", zuk::Bytes{0x60, 0xEA, 0x29, 0x0A}, HeaderFault::too_large},
        {"a wrong CRC", with([](auto& h) { h.header_crc = 1; }), HeaderFault::crc_mismatch},
        {"a fixed part of 20 bytes", with([](auto& h) { h.first_header_size = 20; }),
         HeaderFault::fixed_part_short},
    };
    for (const auto& c : cases) {
        HeaderFrameResult r = parse_header_frame(c.bytes);
        EXPECT_EQ(r.fault, c.fault) << c.what << ": " << header_fault_text(r.fault);
    }
    // A basic header cut before the NUL of its name or of its comment.
    const std::span<const std::uint8_t> basic(good.data() + 4, good[2] | good[3] << 8);
    // With a fixed part of 32 and a name of 15 characters this is 47, the offset of the name's
    // NUL. A view of 47 bytes lacks that NUL, 48 ends right after it, 57 holds the comment's 9
    // characters without their NUL, and 58 is complete. The span starts after the id and size, so
    // these cuts test the string checks alone.
    const std::size_t name_end = 32 + sample_fields().name.size();
    EXPECT_EQ(parse_basic_header(basic.first(name_end)).fault, HeaderFault::name_unterminated);
    EXPECT_EQ(parse_basic_header(basic.first(name_end + 1)).fault, HeaderFault::comment_unterminated);
    EXPECT_EQ(parse_basic_header(basic.first(name_end + 1 + 9)).fault, HeaderFault::comment_unterminated);
    EXPECT_EQ(parse_basic_header(basic.first(name_end + 1 + 10)).fault, HeaderFault::none);
    HeaderFrameResult end = parse_header_frame(zuk::Bytes{0x60, 0xEA, 0, 0});
    EXPECT_EQ(end.fault, HeaderFault::none);
    EXPECT_TRUE(end.end_marker);
    // Only the id and the zero size are consumed; nothing else belongs to an end marker.
    EXPECT_EQ(end.length, 4u);
}

// The encoder is the parser's inverse: a header parsed from its bytes, host
// data, extended headers and all, is written back to the same bytes.
TEST(HeaderEncoding, AParsedHeaderEncodesBackToItsBytes) {
    const zuk::Bytes bytes = zuk::encode_header(sample_fields(), 1234, 56789, 0xDEADBEEF);
    const HeaderFrameResult r = parse_header_frame(bytes);
    ASSERT_EQ(r.fault, HeaderFault::none);
    const std::vector<HeaderBytes> extended = {{1, 2, 3}, {4}};
    EXPECT_EQ(encode_header(r.header, extended), bytes);
    const std::span<const std::uint8_t> basic(bytes.data() + 4, bytes[2] | bytes[3] << 8);
    EXPECT_EQ(encode_basic_header(r.header), HeaderBytes(basic.begin(), basic.end()));
}

// A held header outlives the bytes it was parsed from, and a copy of it
// writes its own texts, never those of the header it was copied from.
TEST(HeaderEncoding, AHeldHeaderKeepsItsTextsPastItsBytes) {
    std::optional<HeldHeader> held;
    {
        const zuk::Bytes bytes = zuk::encode_header(sample_fields(), 1, 2, 3);
        held.emplace(parse_header_frame(bytes).header);
    }
    EXPECT_EQ(held->name, "DOCS\\README.TXT");
    EXPECT_EQ(held->comment, "a comment");
    EXPECT_TRUE(held->Header::name.empty());
    HeldHeader copy = *held;
    held->name = "OTHER";
    held.reset();
    const HeaderBytes written = encode_header(copy);
    const HeaderFrameResult again = parse_header_frame(written);
    ASSERT_EQ(again.fault, HeaderFault::none);
    EXPECT_EQ(again.header.name, "DOCS\\README.TXT");
    EXPECT_EQ(again.header.comment, "a comment");
    EXPECT_EQ(again.header.file_crc, 3u);
    // Its host data is not kept: written back as zeros.
    EXPECT_EQ(std::vector<std::uint8_t>(again.header.host_data.begin(), again.header.host_data.end()),
              (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(DosTime, FieldsAndStampsBothWays) {
    // 2026-12-24 13:05:31 (an odd second is stored as the even one below).
    const std::uint32_t stamp = 46u << 25 | 12u << 21 | 24u << 16 | 13u << 11 | 5u << 5 | 15u;
    // The stamp has five bits for seconds and counts in steps of two: 31 / 2 gives 15, which reads
    // back as 30.
    EXPECT_EQ(dos_time_stamp({2026, 12, 24, 13, 5, 31}), stamp);
    const DosDateTime t = dos_time_fields(stamp);
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.month, 12u);
    EXPECT_EQ(t.day, 24u);
    EXPECT_EQ(t.hour, 13u);
    EXPECT_EQ(t.minute, 5u);
    EXPECT_EQ(t.second, 30u);
    // A damaged stamp gives its fields as stored.
    const DosDateTime odd = dos_time_fields(0xFFFFFFFF);
    // With all bits set, the seven year bits give 127 + 1980 = 2107 and the four month bits give
    // 15. The fields are not checked against the calendar.
    EXPECT_EQ(odd.year, 2107);
    EXPECT_EQ(odd.month, 15u);
    EXPECT_EQ(odd.hour, 31u);
    EXPECT_EQ(odd.second, 62u);
    // Years outside the range are held at its ends.
    EXPECT_EQ(dos_time_clamped({1979, 12, 31, 23, 59, 59}).stamp, (1u << 21) | (1u << 16));
    EXPECT_EQ(dos_time_clamped({1979, 12, 31, 23, 59, 59}).fit, DosTimeFit::before_1980);
    // The whole stamp moves to the limit, not just the year: 0xFF9FBF7D is 2107-12-31 23:59:58,
    // although the input was 1 January at midnight.
    EXPECT_EQ(dos_time_clamped({2108, 1, 1, 0, 0, 0}).stamp, 0xFF9FBF7Du);
    EXPECT_EQ(dos_time_clamped({2108, 1, 1, 0, 0, 0}).fit, DosTimeFit::after_2107);
    // This date has the same stamp as the clamped 1979 date above, so only the fit value tells the
    // two apart.
    EXPECT_EQ(dos_time_clamped({1980, 1, 1, 0, 0, 0}).fit, DosTimeFit::exact);
}

}  // namespace

namespace {

using zuk::format::DecodeResult;

class CollectingSink final : public zuk::format::DecoderSink {
public:
    zuk::Bytes output;
    // The bytes are appended, so output holds the entry in order however many pieces the decoder
    // delivers. Use a new sink for each entry, or the results run together.
    bool write(const unsigned char* data, std::size_t length) override {
        output.insert(output.end(), data, data + length);
        return true;
    }
};

// The result points into the caller's buffer and copies nothing, so stored must outlive the
// decoding; a temporary must not be passed.
zuk::format::DecoderInput input_of(const zuk::Bytes& stored) {
    zuk::format::DecoderInput in;
    in.next = stored.data();
    in.end = stored.data() + stored.size();
    in.bytes_left = static_cast<std::int32_t>(stored.size());
    return in;
}

// Two decoders in one process keep their own state: each one's window
// carries over from its own last entry, whatever the other decoded between.
TEST(DecoderValue, TwoDecodersKeepTheirOwnWindows) {
    zuk::format::Decoder first, second;
    // The contents differ in every byte, so a window shared by the two decoders would show up as
    // the wrong letter. They must also be long enough for the match further down to land inside
    // them.
    zuk::Bytes a(5000, 'a'), b(5000, 'b');
    for (auto [decoder, content] : {std::pair{&first, &a}, std::pair{&second, &b}}) {
        const zuk::Bytes stored = zuk::encode(*content, {});
        zuk::format::DecoderInput in = input_of(stored);
        CollectingSink sink;
        ASSERT_EQ(decoder->decode(in, static_cast<std::int32_t>(content->size()), sink), DecodeResult::done);
        EXPECT_EQ(sink.output, *content);
        EXPECT_EQ(in.bytes_left, 0);
        // Both measures of progress must agree: no bytes left to count and the pointer at the end
        // of the buffer.
        EXPECT_EQ(in.next, stored.data() + stored.size());
    }
    // An entry whose first symbol is a match of 10 bytes from 26001 back,
    // before its start (every entry writes its window from position 0): each
    // decoder reads its own previous entry.
    test_support::StreamBuilder sb;
    sb.block(1);
    // The distance is stored as one less than the number of bytes to go back, so 26000 means
    // 26001.
    sb.match(10, 26000);
    const zuk::Bytes reach_back = sb.finish();
    for (auto [decoder, byte] : {std::pair{&first, 'a'}, std::pair{&second, 'b'}}) {
        zuk::format::DecoderInput in = input_of(reach_back);
        CollectingSink sink;
        ASSERT_EQ(decoder->decode(in, 10, sink), DecodeResult::done);
        EXPECT_EQ(sink.output, zuk::Bytes(10, static_cast<std::uint8_t>(byte)));
    }
}

// A garbled entry, read in pieces through the refill hook.
TEST(DecoderValue, GarbledEntryInPiecesThroughTheRefillHook) {
    zuk::Bytes content;
    // The text has 15 characters, so i % 15 never reaches its closing NUL.
    for (int i = 0; i < 40000; ++i) content.push_back(static_cast<std::uint8_t>("archive window "[i % 15]));
    zuk::Bytes stored = zuk::encode(content, {});
    // Garbling works in place on the compressed bytes. The decoder needs the same password and
    // modifier, which are set on the input below.
    zuk::garble(stored, "k3y", 0x41);
    struct Pieces {
        const zuk::Bytes* bytes;
        std::size_t handed = 0;
    } pieces{&stored};
    zuk::format::DecoderInput in;
    // This is the size of the whole entry, not of the piece at hand. No buffer is set here, so
    // even the first bytes come through the hook.
    in.bytes_left = static_cast<std::int32_t>(stored.size());
    in.context = &pieces;
    // The lambda captures nothing and finds its state through context, so pieces must live until
    // decoding ends. For 250 stored bytes it would hand out 100, 100 and 50, then return false.
    in.refill = [](zuk::format::DecoderInput& input) {
        auto* p = static_cast<Pieces*>(input.context);
        const std::size_t n = std::min<std::size_t>(100, p->bytes->size() - p->handed);
        if (n == 0) return false;
        input.next = p->bytes->data() + p->handed;
        input.end = input.next + n;
        p->handed += n;
        return true;
    };
    in.garbled = true;
    in.garble_modifier = 0x41;
    in.password = "k3y";
    auto decoder = std::make_unique<zuk::format::Decoder>();
    CollectingSink sink;
    EXPECT_EQ(decoder->decode(in, static_cast<std::int32_t>(content.size()), sink), DecodeResult::done);
    EXPECT_EQ(sink.output, content);
    EXPECT_EQ(in.bytes_left, 0);
}

}  // namespace
