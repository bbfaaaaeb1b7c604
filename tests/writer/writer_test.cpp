// The archive writer and the encoder: exact header bytes, the MZ words, the
// garbling rule, and round trips of the encoder through the plain reference
// decoder, which also checks that a well-formed stream is taken to its last
// byte and no further.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "tests/support/reference_decoder.h"
#include "tests/support/archive_builder.h"
#include "writer/encoder.h"
#include "writer/huffman_lengths.h"
#include "writer/segments.h"
#include "zuk/format/container.h"

namespace {

using zuk::Bytes;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Appends the low 16 bits of `v`, low byte first, as the format stores its words: 0x1234 becomes
// 34 12. The casts drop higher bits, so a value above 0xFFFF loses them silently.
void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so the four bytes are little-endian as a whole: 0x11223344 becomes 44 33 22 11.
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// ---- CRC, time stamps, garbling -------------------------------------------

TEST(WriterCrc, MatchesTheCheckValueAndIsZeroForNothing) {
    // The published check value of the common CRC-32, so a wrong polynomial, bit order or final
    // inversion shows up here.
    EXPECT_EQ(zuk::crc32(bytes_of("123456789")), 0xCBF43926u);
    EXPECT_EQ(zuk::crc32(Bytes{}), 0u);
    // Continuing from a complemented result gives the CRC of the whole.
    const Bytes a = bytes_of("1234"), b = bytes_of("56789");
    // The third argument is the running register, not a finished CRC. The finished value is the
    // register inverted, so inverting it again restores the state after "1234" and the sum goes on
    // as if the two pieces were one.
    EXPECT_EQ(zuk::crc32(b.data(), b.size(), zuk::crc32(a) ^ 0xFFFFFFFFu), 0xCBF43926u);
}

TEST(WriterTimestamp, PacksDateAndTimeFields) {
    // 2001-02-03 04:05:06: year 21, month 2, day 3, hour 4, minute 5, 3 two-second units.
    EXPECT_EQ(zuk::dos_timestamp(2001, 2, 3, 4, 5, 6),
              (21u << 25) | (2u << 21) | (3u << 16) | (4u << 11) | (5u << 5) | 3u);
    // The year field counts from 1980 and is 0 here, while month and day count from 1. The
    // earliest date is therefore 0x00210000, not 0.
    EXPECT_EQ(zuk::dos_timestamp(1980, 1, 1, 0, 0, 0), (1u << 21) | (1u << 16));
}

// The key byte for position n is the modifier plus the password byte at n modulo the password's
// length, cut to eight bits: 0xF0 + 'a' (0x61) is 0x151, which leaves 0x51.
TEST(WriterGarble, XorsEachByteWithModifierPlusPasswordByte) {
    // Zero bytes XORed with the key give the key itself, so the loop below reads it directly.
    // Seven bytes take the three-letter password through two full turns and one more letter.
    Bytes data(7, 0x00);
    zuk::garble(data, "abc", 0xF0);
    const std::string pw = "abc";
    for (std::size_t n = 0; n < data.size(); ++n)
        EXPECT_EQ(data[n], static_cast<std::uint8_t>(0xF0 + pw[n % 3])) << n;
    // XOR undoes itself, and each call starts again at the first password byte, so the same call
    // garbles and restores.
    zuk::garble(data, "abc", 0xF0);
    EXPECT_EQ(data, Bytes(7, 0x00));
    Bytes untouched = bytes_of("plain");
    // With an empty password the data stays as it is, even though the modifier is not zero.
    // round_trip() relies on this to send plain and garbled streams down one path.
    zuk::garble(untouched, "", 9);
    EXPECT_EQ(untouched, bytes_of("plain"));
}

// ---- header frame -----------------------------------------------------------

TEST(WriterHeader, WritesTheExactFrame) {
    // Each field gets a value of its own where it can, so that two swapped fields change the
    // output. The sizes and the file CRC are not set here: they reach encode_header() as
    // arguments.
    zuk::HeaderFields h;
    h.archiver_version = 6;
    h.min_version = 1;
    h.host_os = 2;
    h.flags = 0x10;
    h.method = 1;
    h.file_type = 1;
    h.garble_modifier = 0x5A;
    h.timestamp = 0x11223344;
    h.file_mode = 0x21;
    h.host_data = {0xAB};
    h.name = "DIR/SUB/F.TXT";
    h.comment = "hi";
    h.extended_headers = {Bytes{1, 2, 3}};

    // The leading 30 is the length of the fixed part, itself included: 8 single bytes, 16 bytes of
    // 32-bit fields, two 16-bit fields and 2 bytes of host data. The name starts right after it.
    Bytes basic = {30, 6, 1, 2, 0x10, 1, 1, 0x5A};
    put32(basic, 0x11223344);
    put32(basic, 1000);        // compressed size
    put32(basic, 2000);        // original size
    put32(basic, 0xDEADBEEF);  // file CRC
    put16(basic, 8);           // file name after the last "/"
    put16(basic, 0x21);
    basic.push_back(0xAB);  // host data, padded with 0 to the fixed size
    basic.push_back(0x00);
    for (char c : std::string("DIR/SUB/F.TXT")) basic.push_back(static_cast<std::uint8_t>(c));
    basic.push_back(0);
    basic.push_back('h');
    basic.push_back('i');
    basic.push_back(0);

    Bytes expected = {0x60, 0xEA};
    // The size runs from the length byte to the NUL that ends the comment: 30 + 14 + 3 = 47 here.
    // The two marker bytes, the size itself and the CRC are not counted.
    put16(expected, static_cast<unsigned>(basic.size()));
    expected.insert(expected.end(), basic.begin(), basic.end());
    // The CRC covers the same bytes that the size counts, so neither the marker nor the size field
    // is part of it.
    put32(expected, zuk::crc32(basic));
    // An extended header is its size, its bytes and a CRC over those bytes alone. A size of 0 ends
    // the list, and that one has no CRC after it.
    put16(expected, 3);
    expected.insert(expected.end(), {1, 2, 3});
    put32(expected, zuk::crc32(Bytes{1, 2, 3}));
    put16(expected, 0);

    EXPECT_EQ(zuk::encode_header(h, 1000, 2000, 0xDEADBEEF), expected);
}

// An override changes what a field says, and the tests of damaged headers need just that. The size
// field claims 2601 while the basic header really holds 35 bytes. The first header size is
// different: it also sets how long the fixed part is written, here 32 bytes instead of 30.
TEST(WriterHeader, OverridesReplaceComputedFields) {
    zuk::HeaderFields h;
    h.name = "A";
    h.file_spec_position = 7;
    h.header_crc = 0x01020304;
    h.basic_header_size = 2601;
    h.first_header_size = 32;
    const Bytes out = zuk::encode_header(h, 0, 0, 0);
    EXPECT_EQ(out[2] | out[3] << 8, 2601);
    // The frame around the basic header is 4 bytes of marker and size before it, 4 bytes of CRC
    // and the 2-byte zero that ends the extended headers: 4 + 35 + 4 + 2 = 45 in all.
    const std::size_t basic_size = 32 + 2 + 1;  // fixed part, "A" NUL, empty comment NUL
    ASSERT_EQ(out.size(), 4 + basic_size + 4 + 2);
    // Offsets are counted from the start of the basic header, after the 4 bytes of marker and
    // size. The name position lies at 24, behind 8 single bytes and four 32-bit fields.
    EXPECT_EQ(out[4 + 24], 7);
    EXPECT_EQ(out[4 + 32], 'A');
    // The CRC override stands where the real CRC would, directly after the 35 bytes, low byte
    // first.
    EXPECT_EQ(Bytes(out.begin() + 4 + basic_size, out.begin() + 8 + basic_size), (Bytes{4, 3, 2, 1}));
}

// The position is the index just past the last '/' or '\\', whichever comes later: "A/B\\C/D"
// gives 6, the index of 'D'. A name that ends in a separator gives its own length, so the position
// points at the closing NUL.
TEST(WriterHeader, FileSpecPositionFollowsTheLastSeparatorOfEitherKind) {
    struct Case {
        const char* name;
        unsigned position;
    } cases[] = {{"FILE.TXT", 0}, {"A\\B\\FILE.TXT", 4}, {"A/B\\C/D", 6}, {"DIR\\", 4}};
    for (const Case& c : cases) {
        zuk::HeaderFields h;
        h.name = c.name;
        const Bytes out = zuk::encode_header(h, 0, 0, 0);
        EXPECT_EQ(out[4 + 24] | out[4 + 25] << 8, c.position) << c.name;
    }
}

// Writes one archive with a stored, a garbled and a raw entry, then walks it from byte 0. `pos`
// always stands at the next unread byte: next_header() moves it past a header, and the test itself
// moves it past the entry's data.
TEST(WriterArchive, LaysOutMainHeaderEntriesAndEndMarker) {
    zuk::Archive a;
    a.main.name = "ARCH.ZUK";
    a.main.file_type = 0;  // replaced by the main header's type
    zuk::Entry stored;
    stored.header.name = "S.BIN";
    stored.content = bytes_of("stored bytes");
    // A copy of the stored entry, so both hold the same content and only the garbling can make
    // their data differ.
    zuk::Entry garbled = stored;
    garbled.header.name = "G.BIN";
    garbled.header.garble_modifier = 3;
    garbled.password = "pw";
    zuk::Entry raw;
    raw.header.name = "R.BIN";
    raw.header.method = 1;
    raw.content = bytes_of("xyz");
    raw.password = "ignored for raw data";
    // Raw data goes into the archive as given, neither encoded nor garbled, in spite of method 1
    // and the password. Its own length becomes the compressed size.
    raw.raw_data = Bytes{9, 8, 7};
    a.entries = {stored, garbled, raw};

    const Bytes out = zuk::archive_bytes(a);
    std::size_t pos = 0;
    // Checks the marker and the CRC of the header at `pos`, copies a few of its fields into `h`
    // and leaves `pos` at the first byte behind the header. Fields it does not read keep their
    // earlier values when `h` is used again.
    auto next_header = [&](zuk::HeaderFields& h) {
        EXPECT_EQ(out[pos], 0x60);
        EXPECT_EQ(out[pos + 1], 0xEA);
        const unsigned b = out[pos + 2] | out[pos + 3] << 8;
        const Bytes basic(out.begin() + static_cast<long>(pos) + 4, out.begin() + static_cast<long>(pos + 4 + b));
        std::uint32_t crc = 0;
        // memcpy reads the field at any alignment but in the host's byte order, so the comparison
        // holds on a little-endian host.
        std::memcpy(&crc, &out[pos + 4 + b], 4);
        EXPECT_EQ(crc, zuk::crc32(basic));
        h.flags = basic[4];
        h.file_type = basic[6];
        // The compressed size, original size and file CRC are neighbours, starting at offset 12: 8
        // single bytes and the 4-byte time stamp come before them.
        std::uint32_t sizes[3];
        std::memcpy(sizes, &basic[12], 12);
        h.compressed_size = sizes[0];
        h.original_size = sizes[1];
        h.file_crc = sizes[2];
        // Skips marker and size (4), basic header (b), CRC (4) and the zero size that ends the
        // extended headers (2). This fits only headers without extended ones, which is what these
        // entries have.
        pos += 4 + b + 4 + 2;
    };

    zuk::HeaderFields main;
    next_header(main);
    EXPECT_EQ(main.file_type, 2);

    zuk::HeaderFields h;
    next_header(h);
    EXPECT_EQ(h.flags, 0);
    // "stored bytes" has 12 bytes, and storing neither adds nor removes any.
    EXPECT_EQ(*h.compressed_size, 12u);
    EXPECT_EQ(*h.file_crc, zuk::crc32(stored.content));
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(pos), out.begin() + static_cast<long>(pos + 12)), stored.content);
    pos += 12;

    next_header(h);
    // The entry never sets this flag itself: the writer adds bit 0 because there is a password.
    EXPECT_EQ(h.flags, 0x01);
    Bytes expected = stored.content;
    zuk::garble(expected, "pw", 3);
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(pos), out.begin() + static_cast<long>(pos + 12)), expected);
    pos += 12;

    next_header(h);
    EXPECT_EQ(*h.compressed_size, 3u);
    EXPECT_EQ(*h.original_size, 3u);
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(pos), out.begin() + static_cast<long>(pos + 3)), (Bytes{9, 8, 7}));
    pos += 3;

    // The end marker is a header with a basic size of 0. It carries no CRC and no extended header
    // list, and the archive stops right after it.
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(pos), out.end()), (Bytes{0x60, 0xEA, 0, 0}));
}

TEST(WriterMz, WordsGiveTheImageEndWithALastPageOfOneTo512Bytes) {
    // Values on both sides of the 512-byte page edges, where the page count changes, and a few
    // larger ones.
    for (std::uint32_t end : {1u, 2u, 511u, 512u, 513u, 1024u, 1025u, 29999u, 30000u, 65536u}) {
        const auto [last, pages] = zuk::format::mz_words(end);
        // The page count includes the last page, even a partly filled one. 512 gives one page with
        // 512 bytes in it, 513 gives two pages with 1 byte in the second, so a last page of 0
        // bytes does not occur.
        EXPECT_EQ((std::int64_t{pages} - 1) * 512 + last, end) << end;
        EXPECT_EQ(zuk::format::mz_image_end(last, pages), end) << end;
        EXPECT_GE(last, 1) << end;
        EXPECT_LE(last, 512) << end;
        const Bytes stub = zuk::mz_stub(end, 0xCC);
        // The "MZ" letters and the two words need 6 bytes, so a shorter image end still gives a
        // stub of 6. The words keep the end that was asked for.
        ASSERT_EQ(stub.size(), std::max<std::uint32_t>(end, 6));
        EXPECT_EQ(stub[0], 'M');
        EXPECT_EQ(stub[1], 'Z');
        EXPECT_EQ(stub[2] | stub[3] << 8, last);
        EXPECT_EQ(stub[4] | stub[5] << 8, pages);
        // Up to 6 bytes the stub has no room for filler, and its last byte belongs to the words.
        if (end > 6) {
            EXPECT_EQ(stub.back(), 0xCC);
        }
    }
    // An end of 0 has no last page of 1 to 512 bytes, so it stays out of the loop and only has to
    // survive the way there and back.
    EXPECT_EQ(zuk::format::mz_image_end(zuk::format::mz_words(0).last_page_bytes, zuk::format::mz_words(0).pages), 0u);
}

// ---- Huffman code lengths --------------------------------------------------

TEST(WriterHuffman, LimitedLengthsFormCompleteCodesWithinTheLimit) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        // Between 2 and 510 symbols, the latter being the size of the largest alphabet the encoder
        // uses (256 literals and the match lengths 3 to 256).
        const unsigned n = 2 + rng() % 509;
        const unsigned limit = round % 3 == 0 ? 7 : 16;
        std::vector<std::uint64_t> w(n);
        unsigned used = 0;
        for (auto& x : w) {
            // Geometric weights push plain Huffman far past the limit.
            x = rng() % 4 == 0 ? 0 : (std::uint64_t{1} << (rng() % 40)) + rng() % 3;
            used += x != 0;
        }
        // A single symbol cannot fill a code: its length of 1 would leave half of the code space
        // unused.
        if (used < 2) continue;
        // Seven bits tell at most 128 symbols apart, so no code within the limit exists beyond
        // that. Sixteen bits are enough for any round here.
        if (limit == 7 && used > 128) continue;
        std::vector<std::uint8_t> len(n);
        zuk::detail::limited_code_lengths(w.data(), n, limit, len.data());
        std::uint64_t kraft = 0;
        for (unsigned s = 0; s < n; ++s) {
            // A symbol has a code exactly when it has a weight: unused ones must get length 0, and
            // rare ones must not be dropped to meet the limit.
            EXPECT_EQ(len[s] == 0, w[s] == 0);
            EXPECT_LE(len[s], limit);
            // A code of length n takes 2^(16-n) of 65536 slots: length 1 takes 32768, length 16
            // takes one. The sum is exactly 65536 when the code is complete; more would be
            // ambiguous, less would leave bit patterns without a meaning.
            if (len[s]) kraft += std::uint64_t{1} << (16 - len[s]);
        }
        EXPECT_EQ(kraft, 65536u) << "round " << round;
    }
}

TEST(WriterHuffman, GivesOptimalLengths) {
    const std::uint64_t w[] = {8, 1, 4, 1, 2};
    std::uint8_t len[5];
    // The weights are powers of two with a sum of 16, so the ideal length of each is log2(16 /
    // weight): 1, 4, 2, 4, 3. The total is 30 bits.
    zuk::detail::limited_code_lengths(w, 5, 16, len);
    EXPECT_EQ(std::vector<int>(len, len + 5), (std::vector<int>{1, 4, 2, 4, 3}));
    // With at most 3 bits, the heavy symbol keeps its single bit and the other four share the
    // remaining half at 3 bits each, 32 bits in all. Shortening the others instead, as in 2, 3, 2,
    // 3, 2, would take 34.
    zuk::detail::limited_code_lengths(w, 5, 3, len);
    EXPECT_EQ(std::vector<int>(len, len + 5), (std::vector<int>{1, 3, 3, 3, 3}));
}

// ---- encoder round trips ------------------------------------------------------

Bytes random_bytes(std::size_t n, unsigned seed) {
    // The C++ standard fixes the output of mt19937 for a seed, so the same bytes come out on each
    // platform and run.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Word salad with a small vocabulary: many matches at all distances.
Bytes generated_text(std::size_t n, unsigned seed) {
    static const char* words[] = {"the ", "window ", "of ", "a ", "decoder ", "holds ", "recent ", "bytes ",
                                  "and ", "each ", "match ", "copies ", "from ", "there; ", "blocks ",
                                  "carry ", "their ", "own ", "codes.\n", "Huffman ", "lengths ", "42 "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    // The last word usually runs past `n`; cutting it gives the exact size the window edge cases
    // need.
    b.resize(n);
    return b;
}

// The project's own sources: real text with real structure.
Bytes source_text() {
    Bytes all;
    for (const char* dir : {"writer", "decode", "archive", "tests"}) {
        const std::filesystem::path p = std::filesystem::path(DEVADE_SOURCE_DIR) / dir;
        // A directory that is not there is passed over, so the text can be shorter in a partial
        // source tree. It also changes with each edit to the sources, so a test must not depend on
        // its exact size.
        if (!std::filesystem::is_directory(p)) continue;
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(p))
            if (e.is_regular_file()) files.push_back(e.path());
        // The order in which a directory lists its files is unspecified; sorting makes the same
        // tree give the same bytes. Files in subdirectories are not taken, since the iterator does
        // not descend.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            const Bytes b = zuk::read_file(f.string());
            all.insert(all.end(), b.begin(), b.end());
        }
    }
    return all;
}

// Data whose repeats reach back over every distance class up to the
// window's end, so a match source often lies across the window's wrap.
Bytes far_repeats(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b = random_bytes(64, seed);
    while (b.size() < n) {
        const unsigned cls = 1 + rng() % 15;  // distance class of the next copy
        // Class c reaches back 2^(c-1) + 1 to 2^c bytes: class 4 gives 9 to 16. Class 15 would go
        // up to 32768, so the next line holds it to the window's 26624.
        unsigned back = (1u << (cls - 1)) + rng() % (1u << (cls - 1)) + 1;
        back = std::min<unsigned>(back, 26624);
        // Near the start there may be less data than the chosen reach; the copy then begins at the
        // first byte.
        if (back > b.size()) back = static_cast<unsigned>(b.size());
        const unsigned len = 4 + rng() % 60;
        const std::size_t from = b.size() - back;
        // Byte by byte on purpose: when `len` is greater than `back`, the later bytes come from
        // those just appended, as in a match that overlaps itself. A reach of 2 repeats a pair.
        for (unsigned i = 0; i < len; ++i) b.push_back(b[from + i]);
        // Up to three random bytes keep neighbouring copies from growing together into one long
        // match.
        for (unsigned i = rng() % 4; i > 0; --i) b.push_back(static_cast<std::uint8_t>(rng()));
    }
    b.resize(n);
    return b;
}

// What one round trip leaves for further checks: the decoder's verdict and output, the symbols and
// code lengths it saw, and the encoder's stream before garbling.
struct RoundTrip {
    reference::Result result;
    reference::Trace trace;
    Bytes encoded;
};

// Encodes, decodes with the reference decoder and checks everything a
// well-formed stream promises: the original bytes, no bad data, every byte
// taken and none missing, and the progress of each full window.
RoundTrip round_trip(const Bytes& data, const zuk::EncoderOptions& options, const std::string& password = {},
                     std::uint8_t modifier = 0, bool segmented = false) {
    RoundTrip rt;
    rt.encoded = segmented ? zuk::encode_segmented(data.data(), data.size(), options) : zuk::encode(data, options);
    // Garbling works in place, so it gets a copy and `rt.encoded` stays plain.
    Bytes stored = rt.encoded;
    zuk::garble(stored, password, modifier);
    // The true length is given twice, as the bytes present and as the size the header would
    // declare. They differ only in the test of a stream that is cut short.
    rt.result = reference::decode_traced(stored.data(), stored.size(), static_cast<std::int32_t>(stored.size()),
                                         static_cast<std::int32_t>(data.size()), password, modifier, &rt.trace);
    const reference::Result& r = rt.result;
    EXPECT_FALSE(r.bad_data) << r.problem;
    EXPECT_FALSE(r.out_of_range) << r.problem;
    EXPECT_TRUE(r.output == data) << "decoded " << r.output.size() << " of " << data.size() << " bytes";
    EXPECT_EQ(r.compressed_size_left, 0);
    EXPECT_EQ(r.bytes_taken, stored.size());
    // The stream is no longer than its bits: the decoder needs all of it.
    EXPECT_EQ(stored.size(), (r.bits_consumed + 7) / 8);
    // One report at the start and one per full window; a flush inside a
    // match reports the whole match as produced already.
    EXPECT_EQ(r.progress.size(), 1 + data.size() / 26624);
    EXPECT_EQ(r.progress[0], 0);
    // The checks above do not stop the test when they fail, so the loop is bounded by the reports
    // that exist as well as by those expected.
    for (std::size_t i = 1; i < r.progress.size() && i <= data.size() / 26624; ++i) {
        // A match that starts on the last byte of a window has at most 255 bytes beyond it: from
        // position 26623 with length 256 it ends at 26879, which is 26624 + 255. Hence the limit
        // of 256 on the next line.
        EXPECT_GE(r.progress[i], static_cast<std::int32_t>(i * 26624));
        EXPECT_LT(r.progress[i], static_cast<std::int32_t>(i * 26624 + 256));
    }
    return rt;
}

struct DataCase {
    const char* name;
    // A function rather than the data, so the large inputs are built only when their test runs and
    // not while the program starts.
    Bytes (*make)();
};

// The parameter of a test is an index into this table, and the range below follows its size, so a
// new case needs no other change. The names become part of test names: they must be unique and
// consist of letters, digits and underscores.
const DataCase DATA_CASES[] = {
    {"empty", [] { return Bytes{}; }},
    {"one_byte", [] { return Bytes{0x41}; }},
    {"two_bytes", [] { return Bytes{0x00, 0xFF}; }},
    {"window", [] { return generated_text(26624, 1); }},
    {"window_plus_one", [] { return generated_text(26625, 2); }},
    {"zeros", [] { return Bytes(200000, 0); }},
    {"random", [] { return random_bytes(70000, 3); }},
    {"text", [] { return generated_text(300000, 4); }},
    {"sources", source_text},
    {"far_repeats", [] { return far_repeats(400000, 5); }},
    {"mixed_megabytes",
     [] {
         // Text, noise, far repeats and a long run in one stream, so the encoder has to change its
         // codes several times.
         Bytes b = generated_text(1 << 20, 6);
         const Bytes r = random_bytes(1 << 19, 7);
         b.insert(b.end(), r.begin(), r.end());
         const Bytes f = far_repeats(1 << 20, 8);
         b.insert(b.end(), f.begin(), f.end());
         b.insert(b.end(), 300000, 'x');
         return b;
     }},
};

// The parameters are the index of the data case and the encoder level.
class EncoderRoundTrip : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(EncoderRoundTrip, DecodesToTheInputAndTakesEveryByte) {
    const DataCase& dc = DATA_CASES[std::get<0>(GetParam())];
    zuk::EncoderOptions options;
    options.level = std::get<1>(GetParam());
    round_trip(dc.make(), options);
}

INSTANTIATE_TEST_SUITE_P(DataAndLevels, EncoderRoundTrip,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(DATA_CASES))),
                                            ::testing::Values(0, 1, 4, 6, 9)),
                         [](const auto& info) {
                             // Gives names such as "zeros_level6" instead of bare numbers, so a
                             // failure tells which data and level to look at.
                             return std::string(DATA_CASES[std::get<0>(info.param)].name) + "_level" +
                                    std::to_string(std::get<1>(info.param));
                         });

// With matches switched off each input byte is one symbol, so the literal count must equal the
// input size.
TEST(EncoderPaths, LiteralsOnlyWritesNoMatch) {
    zuk::EncoderOptions options;
    options.literals_only = true;
    const Bytes data = generated_text(50000, 9);
    const RoundTrip rt = round_trip(data, options);
    EXPECT_TRUE(rt.trace.matches.empty());
    EXPECT_EQ(rt.trace.literals, data.size());
}

TEST(EncoderPaths, SkewedCodesAreLongEnoughForTheTreeWalks) {
    zuk::EncoderOptions options;
    options.skewed_codes = true;
    const RoundTrip rt = round_trip(far_repeats(200000, 10), options);
    unsigned longest_litlen = 0, longest_distance = 0, longest_precode = 0;
    // The maximum is taken over the whole stream: one block with a long code is enough to send the
    // decoder past its tables.
    for (const auto& b : rt.trace.blocks) {
        longest_litlen = std::max<unsigned>(longest_litlen, *std::max_element(b.litlen_lengths.begin(), b.litlen_lengths.end()));
        longest_distance =
            std::max<unsigned>(longest_distance, *std::max_element(b.distance_lengths.begin(), b.distance_lengths.end()));
        longest_precode =
            std::max<unsigned>(longest_precode, *std::max_element(b.precode_lengths.begin(), b.precode_lengths.end()));
    }
    EXPECT_GE(longest_litlen, 13u);  // beyond the 12-bit table
    EXPECT_GT(longest_distance, 8u);  // beyond the 8-bit table
    EXPECT_GT(longest_precode, 8u);
}

// The count field has 16 bits, so a full block of 65536 symbols wraps to 0, and a reader must take
// 0 as 65536. With literals only, 131172 bytes make two full blocks and one of 100.
TEST(EncoderPaths, FullBlocksWriteACountOfZero) {
    zuk::EncoderOptions options;
    options.block_symbols = 65536;
    options.literals_only = true;
    const RoundTrip rt = round_trip(random_bytes(65536 * 2 + 100, 11), options);
    ASSERT_EQ(rt.trace.blocks.size(), 3u);
    EXPECT_EQ(rt.trace.blocks[0].count_field, 0);
    EXPECT_EQ(rt.trace.blocks[1].count_field, 0);
    EXPECT_EQ(rt.trace.blocks[2].count_field, 100);
}

// Blocks of 7 symbols end at all kinds of bit positions, and the next header follows in the very
// next bit. Padding between them would make the decoder read the headers wrongly.
TEST(EncoderPaths, SmallBlocksFollowEachOtherWithoutAlignment) {
    zuk::EncoderOptions options;
    options.block_symbols = 7;
    const Bytes data = generated_text(20000, 12);
    const RoundTrip rt = round_trip(data, options);
    EXPECT_GT(rt.trace.blocks.size(), 100u);
}

TEST(EncoderPaths, MatchesReachAcrossTheWindowWrap) {
    const RoundTrip rt = round_trip(far_repeats(300000, 13), {});
    bool source_wraps = false, copy_wraps = false, farthest = false;
    for (const auto& m : rt.trace.matches) {
        const unsigned out = m.position % 26624;
        // A traced distance is one less than the offset, so the source begins `distance + 1` bytes
        // back. At position 26700 the window index is 76; a distance of 99 starts at 26600, near
        // the end of the window, and the copy must wrap to read it. In the first window nothing
        // lies behind the start.
        source_wraps |= out < m.distance + 1 && m.position >= 26624;  // source behind the window start
        copy_wraps |= out + m.length > 26624;                          // a flush in the middle
        farthest |= m.distance > 16384;
    }
    EXPECT_TRUE(source_wraps);
    EXPECT_TRUE(copy_wraps);
    EXPECT_TRUE(farthest);
}

// Distance 0 is the byte just before, so a run of 'a' copies itself; "xyxy" repeats from two bytes
// back, which is distance 1. The run of 1000 is long enough for a match of the full 256 bytes.
TEST(EncoderPaths, RunsUseDistanceZeroAndPairsDistanceOne) {
    Bytes data(1000, 'a');
    for (int i = 0; i < 500; ++i) {
        data.push_back('x');
        data.push_back('y');
    }
    const RoundTrip rt = round_trip(data, {});
    bool zero = false, one = false, longest = false;
    for (const auto& m : rt.trace.matches) {
        zero |= m.distance == 0;
        one |= m.distance == 1;
        longest |= m.length == 256;
    }
    EXPECT_TRUE(zero);
    EXPECT_TRUE(one);
    EXPECT_TRUE(longest);
}

// The limit is on the same scale as the traced distance: 0 still allows matches to the byte
// before, and 100 allows offsets up to 101.
TEST(EncoderPaths, MaxDistanceBoundsEveryMatch) {
    for (unsigned max : {0u, 1u, 100u, 4095u}) {
        zuk::EncoderOptions options;
        options.max_distance = max;
        const RoundTrip rt = round_trip(far_repeats(60000, 14), options);
        for (const auto& m : rt.trace.matches) ASSERT_LE(m.distance, max);
    }
}

TEST(EncoderPaths, GarbledStreamsDecodeWithThePassword) {
    for (const Bytes& data : {generated_text(40000, 15), Bytes{7}, Bytes(3000, 0)}) {
        round_trip(data, {}, "secret", 0x77);
        // A modifier of 0 does not switch garbling off: the key is then the password byte alone.
        round_trip(data, {.skewed_codes = true}, "p", 0);
    }
}

TEST(EncoderPaths, OneSymbolCodesCostNoBits) {
    // One symbol per block: every code has a single symbol, sent in the
    // form that costs no bits per symbol.
    const RoundTrip rt = round_trip(Bytes(100000, 0x55), {.block_symbols = 1});
    // The first block holds the literal and each later one a match of up to 256 bytes, so 99999
    // remaining bytes need at least 391 more blocks.
    ASSERT_GT(rt.trace.blocks.size(), 300u);
    for (const auto& b : rt.trace.blocks) {
        EXPECT_EQ(b.count_field, 1);
        // -1 stands for a code sent with a table of lengths. Even the literal block, which uses no
        // distance, must send its distance code in the single-symbol form.
        EXPECT_NE(b.litlen_single, -1);
        EXPECT_NE(b.distance_single, -1);
    }
    // Length symbols follow the 256 literals and start at length 3, so length 256 is 256 + 256 - 3
    // = 509, the last one. The run then uses distance class 0.
    EXPECT_EQ(rt.trace.blocks[1].litlen_single, 509);
    EXPECT_EQ(rt.trace.blocks[1].distance_single, 0);
}

// The order matters: the data is encoded first and the finished stream garbled. Garbling first
// would hide the repeats from the encoder, and a reader undoes the steps in the opposite order.
TEST(EncoderEntry, CompressedEntryDataIsEncodedThenGarbled) {
    zuk::Entry e;
    e.header.method = 1;
    e.header.garble_modifier = 2;
    e.content = generated_text(10000, 16);
    e.password = "key";
    Bytes expected = zuk::encode(e.content, e.encoder);
    zuk::garble(expected, "key", 2);
    EXPECT_EQ(zuk::entry_data(e), expected);
}

// ---- the streaming encoder --------------------------------------------------

class CollectingSink : public zuk::ByteSink {
public:
    // Copies the bytes at once, so the caller may reuse its buffer after the call.
    void write(const std::uint8_t* data, std::size_t size) override { bytes.insert(bytes.end(), data, data + size); }
    Bytes bytes;
};

// Text, noise and far repeats after each other: several times the input
// buffer, many windows, and statistics that change along the way.
Bytes streaming_sample() {
    Bytes b = generated_text(600000, 20);
    const Bytes r = random_bytes(200000, 21);
    b.insert(b.end(), r.begin(), r.end());
    const Bytes f = far_repeats(500000, 22);
    b.insert(b.end(), f.begin(), f.end());
    return b;
}

TEST(EncoderStreaming, PiecesOfAnySizeGiveTheSameStreamAsOneCall) {
    const Bytes data = streaming_sample();
    // Pieces that end on and beside the window size, the buffer's size and
    // single bytes.
    const std::size_t pieces[] = {1, 3, 26623, 26624, 26625, 1, 262143, 262144, 262145, 100000, 7};
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        zuk::EncoderOptions options;
        options.level = level;
        CollectingSink sink;
        zuk::Encoder encoder(sink, options);
        std::size_t fed = 0;
        // The 11 sizes add up to 966316, so the 1300000 bytes use the list once and part of a
        // second time; the last piece is cut to what is left.
        for (std::size_t k = 0; fed < data.size(); ++k) {
            const std::size_t n = std::min(pieces[k % std::size(pieces)], data.size() - fed);
            encoder.feed(data.data() + fed, n);
            fed += n;
        }
        // The output flows while the input comes: most of it is out before the end.
        EXPECT_GT(sink.bytes.size(), 0u);
        // finish() has to come before the counts and the stream are compared, since the encoder
        // may still hold input and an unfinished byte until then.
        encoder.finish();
        EXPECT_EQ(encoder.bytes_in(), data.size());
        EXPECT_EQ(encoder.bytes_out(), sink.bytes.size());
        // Where the caller cuts its input must not show in the output: no choice of match or block
        // may depend on how much happened to be buffered.
        EXPECT_TRUE(sink.bytes == zuk::encode(data, options));
        const reference::Result r = reference::decode(sink.bytes, static_cast<std::int32_t>(data.size()));
        EXPECT_FALSE(r.bad_data || r.out_of_range) << r.problem;
        EXPECT_TRUE(r.output == data);
        EXPECT_EQ(r.bytes_taken, sink.bytes.size());
    }
}

// An empty input gives an empty stream, without even a block header, and a null pointer is fine
// when the size is 0.
TEST(EncoderStreaming, NothingFedWritesNothing) {
    CollectingSink sink;
    zuk::Encoder encoder(sink);
    encoder.feed(nullptr, 0);
    encoder.finish();
    EXPECT_TRUE(sink.bytes.empty());
}

// ---- segments -----------------------------------------------------------------

// Segments joined at every bit offset decode as one stream, and the
// dictionary lets matches reach from a segment into the one before it.
TEST(EncoderSegments, JoinedSegmentsDecodeAndMatchAcrossTheirBoundaries) {
    constexpr std::size_t S = zuk::MIN_SEGMENT_SIZE;
    static_assert(zuk::segment_size(3 * S + 12345) == S);
    // Inputs from 8 MiB on are cut at 1 MiB; shorter ones in at least eight
    // segments, down to a quarter of that size.
    static_assert(zuk::segment_size(std::uint64_t{8} << 20) == zuk::SEGMENT_SIZE);
    // One byte below 8 MiB, cuts of 1 MiB would no longer give eight full segments, so the size
    // falls to the next step, half of that.
    static_assert(zuk::segment_size((std::uint64_t{8} << 20) - 1) == zuk::SEGMENT_SIZE / 2);
    static_assert(zuk::segment_size(0) == S && zuk::segment_size(std::uint64_t{1} << 40) == zuk::SEGMENT_SIZE);
    Bytes data = far_repeats(3 * S + 12345, 31);
    // Random stretches whose only copies lie in the segment before.
    for (std::size_t k = 1; k <= 3; ++k) {
        // The same 4000 random bytes are put 20000 before the boundary and 100 after it. That is
        // 20100 bytes apart, within the window of 26624, and an encoder that knew nothing of the
        // segment before would have to send the second copy as literals.
        const Bytes r = random_bytes(4000, static_cast<unsigned>(k));
        std::copy(r.begin(), r.end(), data.begin() + static_cast<std::ptrdiff_t>(k * S - 20000));
        std::copy(r.begin(), r.end(), data.begin() + static_cast<std::ptrdiff_t>(k * S + 100));
    }
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        zuk::EncoderOptions options;
        options.level = level;
        const RoundTrip rt = round_trip(data, options, "pw", 7, true);
        // Level 0 still has to decode correctly, but is not asked to find matches across the
        // boundary.
        if (level == 0) continue;
        for (std::size_t k = 1; k <= 3; ++k) {
            // Looks for a match that begins in segment k, no later than the end of the planted
            // copy (100 + 4000), and whose source begins before the boundary.
            const bool reaches_back = std::any_of(rt.trace.matches.begin(), rt.trace.matches.end(), [&](const auto& m) {
                return m.position >= k * S && m.position < k * S + 4100 && m.position - m.distance - 1 < k * S;
            });
            EXPECT_TRUE(reaches_back) << "boundary " << k;
        }
    }
}

TEST(EncoderSegments, TheJoinedStreamIsTheSegmentsBitAfterBit) {
    // Segments of every tail length, joined, give their bits in order (the
    // longer ones past the eight bytes shifted at a time).
    class Collect : public zuk::ByteSink {
    public:
        void write(const std::uint8_t* d, std::size_t n) override { bytes.insert(bytes.end(), d, d + n); }
        Bytes bytes;
    } sink;
    zuk::SegmentJoiner joiner(sink);
    std::vector<bool> expected;
    std::mt19937 rng(5);
    // Each segment is one bit longer than the last, so the start positions move through all bit
    // offsets: the first eight begin at 0, 1, 3, 6, 2, 7, 5 and 4 within a byte.
    for (unsigned bits = 1; bits <= 160; ++bits) {
        zuk::EncodedSegment s;
        s.bits = bits;
        s.bytes.assign((bits + 7) / 8, 0);
        for (unsigned i = 0; i < bits; ++i) {
            const bool b = rng() & 1;
            expected.push_back(b);
            // Bits fill each byte from the top, so bit 0 is 0x80. Those after the last bit of a
            // segment stay 0 and must not reach the joined stream.
            if (b) s.bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        }
        joiner.append(s);
    }
    // The joiner can hold bits that do not yet fill a byte; finish() puts them out, so the size is
    // only right after it.
    joiner.finish();
    ASSERT_EQ(sink.bytes.size(), (expected.size() + 7) / 8);
    EXPECT_EQ(joiner.bytes_out(), sink.bytes.size());
    for (std::size_t i = 0; i < sink.bytes.size() * 8; ++i) {
        const bool got = (sink.bytes[i / 8] >> (7 - i % 8)) & 1;
        EXPECT_EQ(got, i < expected.size() && expected[i]) << "bit " << i;
    }
}

// ---- choices that save bits ---------------------------------------------------

TEST(EncoderChoices, BlocksEndWhereTheDataChanges) {
    // Text, then noise, then text: blocks should be cut close to both
    // changes (within the splitter's step for the level, counted in
    // symbols), not at fixed counts, and that should pay.
    Bytes data = generated_text(150000, 23);
    const Bytes noise = random_bytes(110000, 24);
    data.insert(data.end(), noise.begin(), noise.end());
    const Bytes more = generated_text(150000, 25);
    data.insert(data.end(), more.begin(), more.end());
    for (const auto& [level, step] : {std::pair{6, 4096u}, std::pair{9, 2048u}}) {
        SCOPED_TRACE(level);
        const RoundTrip rt = round_trip(data, {.level = level});
        // The symbols where blocks begin, and where each change falls.
        const std::size_t changes[] = {150000, 260000};
        // The trace gives matches by byte position but blocks by symbol count. This walk replays
        // the stream, a match moving `pos` by its length and a literal by 1, to bring both changes
        // and block starts to symbol numbers.
        std::vector<std::size_t> starts, change_symbols;
        std::size_t pos = 0, symbol = 0, block = 0, next_block_at = 0;
        auto matches = rt.trace.matches.begin();
        while (pos < data.size()) {
            if (symbol == next_block_at) {
                starts.push_back(symbol);
                const unsigned count = rt.trace.blocks[block++].count_field;
                // A count field of 0 stands for a full block of 65536 symbols.
                next_block_at += count == 0 ? 65536 : count;
            }
            // Takes the first symbol that begins at or after the change. A match may run across
            // it: one at 149990 with length 30 makes the symbol at byte 150020 the one recorded.
            if (change_symbols.size() < 2 && pos >= changes[change_symbols.size()]) change_symbols.push_back(symbol);
            if (matches != rt.trace.matches.end() && matches->position == pos) pos += (matches++)->length;
            else ++pos;
            ++symbol;
        }
        // Stops here on failure, because the loop below reads both entries.
        ASSERT_EQ(change_symbols.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t change = change_symbols[k];
            std::size_t nearest = SIZE_MAX;
            // The smaller value is subtracted from the larger, since the unsigned difference would
            // otherwise wrap to a huge distance.
            for (std::size_t s : starts) nearest = std::min(nearest, s > change ? s - change : change - s);
            EXPECT_LE(nearest, step) << "no block starts near byte " << changes[k];
        }
        for (unsigned fixed : {16384u, 65536u})
            EXPECT_LT(rt.encoded.size(), zuk::encode(data, {.level = level, .block_symbols = fixed}).size()) << fixed;
    }
}

TEST(EncoderChoices, MoreEffortNeverCostsBytes) {
    const Bytes data = source_text();
    std::size_t previous = SIZE_MAX;
    // In rising order, each level against the one before it; equal sizes pass. This holds for
    // source text and is no promise for every possible input.
    for (int level : {0, 1, 4, 6, 8, 9}) {
        const std::size_t size = zuk::encode(data, {.level = level}).size();
        EXPECT_LE(size, previous) << "level " << level;
        previous = size;
    }
}

// ---- the reference decoder on hand-made and damaged streams -----------------

// One literal block: count, pre-code of symbol 10 only (length 8 for every
// literal), litlen lengths for all 256 literals, no distances.
Bytes eight_bit_literal_stream(const Bytes& data) {
    // Makes a stream without the encoder, so the decoder is checked on its own. The count has 16
    // bits, so `data` must have 1 to 65535 bytes.
    zuk::BitWriter w;
    w.put(static_cast<std::uint32_t>(data.size()), 16);
    // A count of 0 followed by a symbol is the form for a code with a single symbol, which then
    // costs no bits. The distance code below uses it too.
    w.put(0, 5);
    w.put(10, 5);  // pre-code: one symbol, 10 = length 8
    w.put(256, 9);  // 256 lengths, each the pre-code's only symbol (no bits)
    w.put(0, 5);
    w.put(0, 5);  // distance code: one symbol
    // 256 codes of 8 bits each, handed out in symbol order, make every literal's code equal to its
    // byte value. The header takes 16 + 10 + 9 + 10 = 45 bits, so the literals do not start on a
    // byte boundary.
    for (std::uint8_t b : data) w.put(b, 8);
    return w.finish();
}

TEST(ReferenceDecoder, ReadsAHandMadeStream) {
    const Bytes data = bytes_of("hand made");
    const Bytes stream = eight_bit_literal_stream(data);
    const reference::Result r = reference::decode(stream, static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(r.output, data);
    EXPECT_EQ(r.compressed_size_left, 0);
    EXPECT_EQ(r.bytes_taken, stream.size());
}

TEST(ReferenceDecoder, ReportsASingleLengthOneCodeAsBadData) {
    zuk::BitWriter w;
    w.put(1, 16);
    // A lone symbol belongs in the form with count 0. Sent as a length of 1, it covers the bit 0
    // but leaves 1 without a symbol, and the decoder must refuse such a code.
    w.put(1, 5);  // one pre-code length
    w.put(1, 3);  // of 1: half a code
    const Bytes stream = w.finish();
    const reference::Result r = reference::decode(stream, 1);
    EXPECT_TRUE(r.bad_data);
}

TEST(ReferenceDecoder, GivesBytesOf255PastThePhysicalEnd) {
    const Bytes data = bytes_of("abc");
    Bytes stream = eight_bit_literal_stream(data);
    // "abc" takes 45 + 24 = 69 bits, 9 bytes. The decoder is given 8 of them but told of 9.
    const std::size_t cut = stream.size() - 1;
    const reference::Result r =
        reference::decode(stream.data(), cut, static_cast<std::int32_t>(stream.size()), 3);
    EXPECT_EQ(r.bytes_taken, cut);
    // The declared size counts down even for the byte that is not there, whereas `bytes_taken`
    // counts only real ones.
    EXPECT_EQ(r.compressed_size_left, 0);
    ASSERT_EQ(r.output.size(), 3u);
    // The last byte held the low five bits of 'c'; they read as ones.
    EXPECT_EQ(r.output[2], ('c' & 0xE0) | 0x1F);
}

TEST(ReferenceDecoder, SurvivesDamagedStreams) {
    std::mt19937 rng(17);
    const Bytes data = far_repeats(60000, 18);
    const Bytes good = zuk::encode(data, {.skewed_codes = true});
    for (int round = 0; round < 300; ++round) {
        // Every third round is pure noise; the others change up to five bytes of a good stream.
        // The XOR value is never 0, so each hit really alters its byte. Skewed codes bring the
        // long code paths into play.
        Bytes bad = round % 3 == 0 ? random_bytes(1 + rng() % 3000, rng()) : good;
        if (round % 3 != 0)
            for (int k = 0; k < 1 + round % 5; ++k) bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        const reference::Result r = reference::decode(bad, static_cast<std::int32_t>(data.size()));
        // Damage may still give a stream that decodes, so no verdict is expected, only a bounded
        // output. A last match that starts just before the end can run past it, by less than its
        // maximum of 256 bytes.
        EXPECT_LE(r.output.size(), data.size() + 256);
    }
}

}  // namespace
