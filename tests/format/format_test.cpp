// The format core used by a program that is not the module: headers parsed
// from bytes in memory, the DOS time stamp both ways, and decoders as values.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zuk/format/bytes.h"
#include "zuk/format/container.h"
#include "zuk/format/decoder.h"
#include "zuk/format/dos_time.h"
#include "zuk/format/garble.h"
#include "zuk/format/header.h"
#include "zuk/format/header_encode.h"
#include "zuk/format/held_header.h"
#include "zuk/format/result_text.h"
#include "tests/support/stream_builder.h"
#include "tests/support/archive_builder.h"
#include "writer/encoder.h"

namespace {

using namespace zuk::format;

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
    zuk::Bytes bytes = zuk::encode_header(sample_fields(), 1234, 56789, 0xDEADBEEF);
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
    EXPECT_EQ(h.file_spec_position, 5);
    EXPECT_EQ(h.file_mode, ATTR_ARCHIVE | ATTR_READ_ONLY);
    EXPECT_EQ(std::vector<std::uint8_t>(h.host_data.begin(), h.host_data.end()), (std::vector<std::uint8_t>{0xAB, 0xCD, 0, 0}));
    EXPECT_EQ(h.name, "DOCS\\README.TXT");
    EXPECT_EQ(h.comment, "a comment");
}

TEST(HeaderParsing, EveryFaultHasItsReason) {
    const zuk::Bytes good = zuk::encode_header(sample_fields(), 1, 2, 3);
    auto with = [](auto change) {
        zuk::HeaderFields h = sample_fields();
        change(h);
        return zuk::encode_header(h, 1, 2, 3);
    };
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
    const std::size_t name_end = 32 + sample_fields().name.size();
    EXPECT_EQ(parse_basic_header(basic.first(name_end)).fault, HeaderFault::name_unterminated);
    EXPECT_EQ(parse_basic_header(basic.first(name_end + 1)).fault, HeaderFault::comment_unterminated);
    EXPECT_EQ(parse_basic_header(basic.first(name_end + 1 + 9)).fault, HeaderFault::comment_unterminated);
    EXPECT_EQ(parse_basic_header(basic.first(name_end + 1 + 10)).fault, HeaderFault::none);
    HeaderFrameResult end = parse_header_frame(zuk::Bytes{0x60, 0xEA, 0, 0});
    EXPECT_EQ(end.fault, HeaderFault::none);
    EXPECT_TRUE(end.end_marker);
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
    EXPECT_EQ(odd.year, 2107);
    EXPECT_EQ(odd.month, 15u);
    EXPECT_EQ(odd.hour, 31u);
    EXPECT_EQ(odd.second, 62u);
    // Years outside the range are held at its ends.
    EXPECT_EQ(dos_time_clamped({1979, 12, 31, 23, 59, 59}).stamp, (1u << 21) | (1u << 16));
    EXPECT_EQ(dos_time_clamped({1979, 12, 31, 23, 59, 59}).fit, DosTimeFit::before_1980);
    EXPECT_EQ(dos_time_clamped({2108, 1, 1, 0, 0, 0}).stamp, 0xFF9FBF7Du);
    EXPECT_EQ(dos_time_clamped({2108, 1, 1, 0, 0, 0}).fit, DosTimeFit::after_2107);
    EXPECT_EQ(dos_time_clamped({1980, 1, 1, 0, 0, 0}).fit, DosTimeFit::exact);
}

// The format's fields are little-endian at any address; the fast paths'
// big-endian load puts the first byte on top.
TEST(Bytes, LittleEndianFieldsAtAnyAddressAndTheBigEndianLoad) {
    unsigned char b[16] = {};
    zuk::format::put_le(b + 1, 0x0123456789ABCDEFull, 8);
    EXPECT_EQ(b[1], 0xEF);
    EXPECT_EQ(b[8], 0x01);
    EXPECT_EQ(zuk::format::get_le64(b + 1), 0x0123456789ABCDEFull);
    EXPECT_EQ(zuk::format::get_le32(b + 1), 0x89ABCDEFu);
    EXPECT_EQ(zuk::format::get_le16(b + 2), 0xABCDu);
    EXPECT_EQ(zuk::format::get_le(b + 1, 3), 0xABCDEFu);
    EXPECT_EQ(zuk::format::load_big_endian64(b + 1), 0xEFCDAB8967452301ull);
    static constexpr unsigned char field[4] = {1, 2, 3, 4};
    static_assert(zuk::format::get_le32(field) == 0x04030201u);
}

// Every result of the format core has a text of its own from the one table,
// and a value outside its enum still reads as something.
TEST(ResultTexts, EveryValueHasItsOwnText) {
    using namespace zuk::format;
    std::vector<std::string> texts;
    for (int v = 0; v <= static_cast<int>(DecodeResult::interrupted); ++v)
        texts.push_back(decode_result_text(static_cast<DecodeResult>(v)));
    for (int v = 0; v <= static_cast<int>(HeaderFault::comment_unterminated); ++v)
        texts.push_back(header_fault_text(static_cast<HeaderFault>(v)));
    for (int v = 0; v <= static_cast<int>(PathFault::parent); ++v)
        texts.push_back(path_fault_text(static_cast<PathFault>(v)));
    for (int v = 0; v <= static_cast<int>(EnvelopeFault::bad_crc); ++v)
        texts.push_back(envelope_fault_text(static_cast<EnvelopeFault>(v)));
    for (int v = 0; v <= static_cast<int>(LocateStop::scan_short); ++v)
        texts.push_back(locate_stop_text(static_cast<LocateStop>(v)));
    std::vector<std::string> sorted = texts;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (const std::string& t : texts) EXPECT_FALSE(t.empty());
    EXPECT_STREQ(header_fault_text(static_cast<HeaderFault>(99)), "unknown result");
    EXPECT_STREQ(envelope_fault_text(EnvelopeFault::bad_crc), "the envelope's CRC-32 does not match");
}

// Where an archive begins, from bytes in memory: behind an MZ image the scan
// runs from the image's end to below 30000; an image ending there or later
// must be followed by the archive at once.
TEST(Container, LocatesTheArchiveByTheImageAndTheScan) {
    const zuk::Bytes archive = zuk::archive_bytes(zuk::Archive{});
    auto behind = [&](std::uint32_t image_end, std::size_t at) {
        zuk::Bytes file = zuk::mz_stub(image_end);
        file.resize(at, 0x60);  // false ids (0x60 0x60) all the way
        file.insert(file.end(), archive.begin(), archive.end());
        return file;
    };
    using zuk::format::Container;
    using zuk::format::LocateStop;
    const struct {
        const char* what;
        zuk::Bytes file;
        LocateStop stop;
        Container container;
        std::uint64_t start;
    } cases[] = {
        {"bare", archive, LocateStop::found, Container::bare, 0},
        {"right behind the image", behind(512, 512), LocateStop::found, Container::mz, 512},
        {"a gap of false ids", behind(512, 29999), LocateStop::found, Container::mz, 29999},
        {"an id at the limit", behind(512, 30000), LocateStop::not_archive, Container::mz, 0},
        {"an image ending at the limit", behind(30000, 30000), LocateStop::found, Container::mz, 30000},
        {"a gap behind an image at the limit", behind(30000, 30001), LocateStop::not_archive, Container::mz, 0},
        {"the file ends in the scan", zuk::mz_stub(600), LocateStop::scan_short, Container::mz, 0},
    };
    for (const auto& c : cases) {
        std::span<const std::uint8_t> bytes(c.file);
        const zuk::format::ArchiveLocation l = zuk::format::locate_archive(zuk::format::bytes_source(bytes));
        EXPECT_EQ(l.stop, c.stop) << c.what;
        EXPECT_EQ(l.container, c.container) << c.what;
        EXPECT_EQ(l.archive_start, c.start) << c.what;
    }
}

// The two readers part only where the file falls short of what they look
// for, and at a file that begins with a header: the reader of any file takes
// it as the archive, the self-extractor as an MZ image like every other.
TEST(Container, OwnExecutableRulesPartWhereTheFileFallsShort) {
    const zuk::Bytes archive = zuk::archive_bytes(zuk::Archive{});
    auto file = [](std::uint32_t image_end, std::size_t size, std::vector<std::uint8_t> at_end) {
        zuk::Bytes f = zuk::mz_stub(image_end);
        f.resize(size - at_end.size(), 0x11);
        f.insert(f.end(), at_end.begin(), at_end.end());
        return f;
    };
    zuk::Bytes damaged_at_limit = file(30000, 30000, {});
    damaged_at_limit.insert(damaged_at_limit.end(), archive.begin(), archive.end());
    damaged_at_limit[30000 + 8] ^= 1;
    using zuk::format::LocateRules;
    using zuk::format::LocateStop;
    const struct {
        const char* what;
        zuk::Bytes file;
        LocateStop any_file, own_executable;
        std::uint64_t own_start;
    } cases[] = {
        // The header's size and first bytes, taken as MZ words, end the image far behind the file.
        {"a bare archive", archive, LocateStop::found, LocateStop::found,
         zuk::format::mz_image_end(archive[2] | archive[3] << 8, archive[4] | archive[5] << 8)},
        {"five bytes", zuk::Bytes(5, 0), LocateStop::not_archive, LocateStop::image_short, 0},
        {"nothing", {}, LocateStop::not_archive, LocateStop::image_short, 0},
        {"a candidate running past the end",
         file(512, 30010, {0x60, 0xEA, 0x64, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
         LocateStop::not_archive, LocateStop::scan_short, 0},
        {"a damaged header at an image end at the limit", damaged_at_limit, LocateStop::not_archive,
         LocateStop::found, 30000},
        {"nothing behind an image end at the limit", file(30000, 30000, {}), LocateStop::not_archive,
         LocateStop::found, 30000},
    };
    for (const auto& c : cases) {
        std::span<const std::uint8_t> bytes(c.file);
        const auto source = zuk::format::bytes_source(bytes);
        EXPECT_EQ(zuk::format::locate_archive(source).stop, c.any_file) << c.what;
        const zuk::format::ArchiveLocation own = zuk::format::locate_archive(source, LocateRules::own_executable);
        EXPECT_EQ(own.stop, c.own_executable) << c.what;
        EXPECT_EQ(own.archive_start, c.own_start) << c.what;
    }
}

// An ELF image ends at the largest end of what it holds in the file: a
// section that takes no room (SHT_NOBITS) and a claim that overflows add
// nothing; a table that runs past the bytes is no image.
TEST(Container, ElfImageEndsBehindWhatTakesRoomInTheFile) {
    zuk::Bytes elf(64 + 3 * 64, 0);
    auto put = [&](std::size_t at, std::uint64_t v, unsigned size) {
        for (unsigned i = 0; i < size; ++i) elf[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[4] = 2, elf[5] = 1;
    put(40, 64, 8);  // e_shoff
    put(58, 64, 2);  // e_shentsize
    put(60, 3, 2);   // e_shnum
    auto section = [&](unsigned i, std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
        put(64 + 64 * i + 4, type, 4);
        put(64 + 64 * i + 24, offset, 8);
        put(64 + 64 * i + 32, size, 8);
    };
    section(0, 1, 1000, 234);                   // contents up to 1234
    section(1, 8, 5000, 100000);                // SHT_NOBITS
    section(2, 1, ~std::uint64_t{0} - 1, 10);   // overflows
    std::span<const std::uint8_t> bytes(elf);
    std::uint64_t end = 0;
    ASSERT_TRUE(zuk::format::elf_image_end(zuk::format::bytes_source(bytes), end));
    EXPECT_EQ(end, 1234u);
    put(60, 4, 2);  // a fourth section, past the bytes
    EXPECT_FALSE(zuk::format::elf_image_end(zuk::format::bytes_source(bytes), end));
}

// A broken-down time as DOS fields and back: years from 1900, months from 0,
// and summer time left to the zone's rule.
TEST(DosTime, BrokenDownTimeBothWays) {
    std::tm tm{};
    tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 24, tm.tm_hour = 13, tm.tm_min = 5, tm.tm_sec = 30;
    const DosDateTime t = dos_time_fields(tm);
    EXPECT_EQ(dos_time_stamp(t), dos_time_stamp({2026, 12, 24, 13, 5, 30}));
    const std::tm back = broken_down_time(t);
    EXPECT_EQ(back.tm_year, 126);
    EXPECT_EQ(back.tm_mon, 11);
    EXPECT_EQ(back.tm_mday, 24);
    EXPECT_EQ(back.tm_hour, 13);
    EXPECT_EQ(back.tm_min, 5);
    EXPECT_EQ(back.tm_sec, 30);
    EXPECT_EQ(back.tm_isdst, -1);
}

// Garbling in pieces, each at its place in the entry's data, gives the bytes
// of garbling it whole (the tools garble and ungarble buffer by buffer), and
// garbling twice gives the plain bytes back.
TEST(Garbling, PiecesAtTheirPlacesEqualTheWholeAndUndoIt) {
    const std::string plain = "garbled in pieces of odd sizes, across the password's end";
    const std::string password = "pW7";
    const std::uint8_t modifier = 0xC3;
    std::string whole = plain;
    zuk::format::garble(reinterpret_cast<unsigned char*>(whole.data()), whole.size(), password, modifier);
    for (std::size_t n = 0; n < plain.size(); ++n)
        ASSERT_EQ(static_cast<unsigned char>(whole[n]),
                  static_cast<unsigned char>(plain[n] ^ static_cast<unsigned char>(modifier + password[n % 3])))
            << n;
    std::string pieces = plain;
    for (std::size_t at = 0, size = 1; at < pieces.size(); at += size, size += 2) {
        const std::size_t n = std::min(size, pieces.size() - at);
        zuk::format::garble(reinterpret_cast<unsigned char*>(pieces.data() + at), n, password, modifier, at);
    }
    EXPECT_EQ(pieces, whole);
    zuk::format::garble(reinterpret_cast<unsigned char*>(pieces.data()), pieces.size(), password, modifier);
    EXPECT_EQ(pieces, plain);
    // No password: the data is stored as it is.
    std::string untouched = plain;
    zuk::format::garble(reinterpret_cast<unsigned char*>(untouched.data()), untouched.size(), "", modifier, 5);
    EXPECT_EQ(untouched, plain);
}

}  // namespace

namespace {

using zuk::format::DecodeResult;

class CollectingSink final : public zuk::format::DecoderSink {
public:
    zuk::Bytes output;
    bool write(const unsigned char* data, std::size_t length) override {
        output.insert(output.end(), data, data + length);
        return true;
    }
};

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
    zuk::Bytes a(5000, 'a'), b(5000, 'b');
    for (auto [decoder, content] : {std::pair{&first, &a}, std::pair{&second, &b}}) {
        const zuk::Bytes stored = zuk::encode(*content, {});
        zuk::format::DecoderInput in = input_of(stored);
        CollectingSink sink;
        ASSERT_EQ(decoder->decode(in, static_cast<std::int32_t>(content->size()), sink), DecodeResult::done);
        EXPECT_EQ(sink.output, *content);
        EXPECT_EQ(in.bytes_left, 0);
        EXPECT_EQ(in.next, stored.data() + stored.size());
    }
    // An entry whose first symbol is a match of 10 bytes from 26001 back,
    // before its start (every entry writes its window from position 0): each
    // decoder reads its own previous entry.
    test_support::StreamBuilder sb;
    sb.block(1);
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
    for (int i = 0; i < 40000; ++i) content.push_back(static_cast<std::uint8_t>("archive window "[i % 15]));
    zuk::Bytes stored = zuk::encode(content, {});
    zuk::garble(stored, "k3y", 0x41);
    struct Pieces {
        const zuk::Bytes* bytes;
        std::size_t handed = 0;
    } pieces{&stored};
    zuk::format::DecoderInput in;
    in.bytes_left = static_cast<std::int32_t>(stored.size());
    in.context = &pieces;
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
