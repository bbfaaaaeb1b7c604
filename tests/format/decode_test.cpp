// The code tables and the window decoder, from memory: hand-made streams for
// each rule of the compressed format, the encoder's output read back whole,
// and damaged streams, which must end in bad data or a wrong CRC and never
// touch memory outside a table or the window.  Whole entries go through the
// format's public decoder (zuk::format::Decoder); the steps of the code
// tables and the fast path, which only the core shows, through the module's
// decoder core.  tests/module/data_path_test.cpp has the module's
// decode_entry.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "decode/bit_input.h"
#include "decode/code_tables.h"
#include "decode/data_path.h"
#include "decode/fast_path.h"
#include "decode/module_decoder.h"
#include "decode/window_decoder.h"
#include "state/options.h"
#include "state/run_state.h"
#include "tests/support/decode_fixtures.h"
#include "zuk/format/decoder.h"
#include "tests/support/stream_builder.h"
#include "writer/encoder.h"

using namespace test_support;
using zuk::Bytes;

namespace {

constexpr std::size_t kWindow = 26624;
const Bytes kNextHeader = {0x60, 0xEA, 0x2A};  // behind the entry; must stay unread

// --- Running the decoder ----------------------------------------------------

EntrySpec compressed(Bytes stored, std::size_t original_size) {
    EntrySpec spec;
    spec.stored = std::move(stored);
    spec.after = kNextHeader;
    spec.original_size = static_cast<std::int32_t>(original_size);
    return spec;
}

using zuk::format::DecodeResult;

// One decoder of the format's public API for the tests of whole entries:
// the window carries over from one entry to the next, as in an archive.
zuk::format::Decoder& public_decoder() {
    static const auto decoder = std::make_unique<zuk::format::Decoder>();
    return *decoder;
}

// The window zeroed, as before the first entry of an archive.
void fresh_decoder() { public_decoder().clear_window(); }

// The format's decoder on the entry, from memory into a recording sink.
Decoded decode(const EntrySpec& spec, const char* password = "") {
    return decode_with(public_decoder(), spec, password);
}

// Whether a step of the module's decoder core, run on a source of zero
// bits, finds bad data.
bool finds_bad_data(const std::function<void(zuk::format::DecoderCore&)>& step) {
    zuk::format::DecoderCore& core = module_decoder;
    EntrySpec zeros;
    zeros.stored = Bytes(64, 0);
    MemoryInput input(zeros);
    core.input = &input.input();
    core.fault = DecodeResult::done;
    step(core);
    bool bad = core.fault == DecodeResult::bad_data;
    core.fault = DecodeResult::done;
    return bad;
}

// --- Hand-made streams ------------------------------------------------------

Piece lit(unsigned byte) { return {0, byte & 0xFF}; }
Piece match(unsigned length, unsigned distance) { return {length, distance}; }

void add_literals(std::vector<Piece>& pieces, std::size_t n, unsigned seed = 1) {
    for (std::size_t i = 0; i < n; ++i) pieces.push_back(lit(static_cast<unsigned>(i * 7 + seed * 13 + (i >> 8))));
}

// The pieces in blocks of at most `block_symbols` symbols, each with the flat
// codes (every literal, length and class has a code).
Bytes stream_of(const std::vector<Piece>& pieces, std::size_t block_symbols = 65535) {
    StreamBuilder sb;
    for (std::size_t start = 0; start < pieces.size(); start += block_symbols) {
        std::size_t count = std::min(block_symbols, pieces.size() - start);
        sb.block(static_cast<std::uint16_t>(count));  // 65536 is written as 0
        for (std::size_t i = start; i < start + count; ++i) {
            if (pieces[i].length == 0)
                sb.literal(pieces[i].value);
            else
                sb.match(pieces[i].length, pieces[i].value);
        }
    }
    return sb.finish();
}

// What the pieces decode to.  A match copies forwards from distance + 1 bytes
// back; bytes before the entry's start read as the zeroed window, and a
// distance the window cannot reach gives zero bytes.
Bytes expected_of(const std::vector<Piece>& pieces) {
    Bytes out;
    for (const auto& p : pieces) {
        if (p.length == 0) {
            out.push_back(static_cast<std::uint8_t>(p.value));
            continue;
        }
        for (unsigned i = 0; i < p.length; ++i) {
            std::size_t back = std::size_t{p.value} + 1;
            out.push_back(p.value < kWindow && back <= out.size() ? out[out.size() - back] : 0);
        }
    }
    return out;
}

// --- Code tables ------------------------------------------------------------

// Lengths of `count` symbols, all 0 but the given ones.
Lengths sparse(unsigned count, std::initializer_list<std::pair<unsigned, unsigned>> set) {
    Lengths l(count, 0);
    for (auto [symbol, length] : set) l[symbol] = static_cast<std::uint8_t>(length);
    return l;
}

// Symbols 0..15 with lengths 1..16 and one more 16 at the last symbol: the
// deepest complete code.
Lengths deepest(unsigned count) {
    Lengths l(count, 0);
    for (unsigned s = 0; s < 16; ++s) l[s] = static_cast<std::uint8_t>(s + 1);
    l[count - 1] = 16;
    return l;
}

// A source of zero bits for the lookups, so that what they consume shows in
// `bit_buffer`.
EntrySpec zero_source() {
    EntrySpec spec;
    spec.stored = Bytes(64, 0);
    return spec;
}

// Every symbol decodes from its canonical code whatever bits follow it, and
// consumes exactly its length.
void expect_every_symbol_decodes(const std::uint16_t* table, unsigned bits, const Lengths& lengths) {
    const auto codes = canonical_codes(lengths);
    for (unsigned s = 0; s < lengths.size(); ++s) {
        unsigned length = lengths[s];
        if (length == 0) continue;
        for (std::uint32_t below : {0x0000u, 0xFFFFu}) {
            std::uint16_t buffer = static_cast<std::uint16_t>((codes[s] << (16 - length)) | (below >> length));
            bit_buffer = buffer;
            held_byte = 0;
            held_bits = 8;
            ASSERT_EQ(lookup_symbol(table, bits, static_cast<unsigned>(lengths.size()), lengths.data()), s)
                << "length " << length;
            ASSERT_EQ(bit_buffer, static_cast<std::uint16_t>(buffer << length)) << "symbol " << s;
        }
    }
}

struct TableCase {
    const char* what;
    Lengths lengths;
    unsigned bits;
    std::vector<std::array<unsigned, 3>> runs;  // entries first..last hold value
};

TEST(CodeTable, CanonicalCodesFillRunsOfEntriesAndTrees) {
    const TableCase cases[] = {
        {"two codes of length 1", sparse(19, {{3, 1}, {9, 1}}), 8, {{0, 127, 3}, {128, 255, 9}}},
        {"one of length 1, two of length 2", sparse(17, {{2, 1}, {5, 2}, {16, 2}}), 8,
         {{0, 127, 2}, {128, 191, 5}, {192, 255, 16}}},
        {"a 9-bit code in an 8-bit table",
         sparse(17, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 9}}), 8,
         {{0, 127, 0}, {254, 254, 7}}},
        {"16-bit distance codes below an 8-bit table", deepest(17), 8, {}},
        {"16-bit pre-code codes below an 8-bit table", deepest(19), 8, {}},
        {"16-bit codes below a 12-bit table", deepest(510), 12, {}},
        {"the flat literal/length code", flat_litlen_lengths(), 12, {{0, 15, 0}, {16, 31, 1}, {32, 39, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_decode_state();
        OpenedEntry source(zero_source());
        std::uint16_t* table = c.bits == 12 ? litlen_table : small_table;
        build_code_table(static_cast<unsigned>(c.lengths.size()), c.lengths.data(), c.bits, table, 1u << c.bits,
                         c.bits == 12 ? litlen_order : small_order);
        for (const auto& run : c.runs)
            for (unsigned i = run[0]; i <= run[1]; ++i) ASSERT_EQ(table[i], run[2]) << "entry " << i;
        expect_every_symbol_decodes(table, c.bits, c.lengths);
    }
}

TEST(CodeTable, NineBitCodeIsATreeNodeWhoseBranchIsBit7) {
    reset_decode_state();
    Lengths l = sparse(17, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 9}});
    build_code_table(17, l.data(), 8, small_table, 256, small_order);
    unsigned node = small_table[255];
    ASSERT_GE(node, 17u);
    ASSERT_LT(node, TREE_NODES);
    EXPECT_EQ(node_left[node], 8);
    EXPECT_EQ(node_right[node], 9);
}

// Length sets that describe no code end the run; so do lengths that the
// unary form allows but no code has.
TEST(CodeTable, InconsistentLengthsAreBadFileData) {
    Lengths over_full_long(510, 0);
    for (unsigned s = 0; s < 4; ++s) over_full_long[s] = 2;  // complete already ...
    for (unsigned s = 4; s < 510; ++s) over_full_long[s] = 16;  // ... and 506 more codes: the tree would overflow
    const struct {
        const char* what;
        Lengths lengths;
        unsigned bits;
    } cases[] = {
        {"a single code of length 1", sparse(19, {{0, 1}}), 8},
        {"an incomplete code", sparse(17, {{0, 1}, {1, 2}}), 8},
        {"over-full by exactly 65536", sparse(17, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}), 8},
        {"over-full by 2 x 65536, short codes", sparse(510, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}), 12},
        {"over-full with long codes", over_full_long, 12},
        {"a length of 17", sparse(17, {{0, 1}, {1, 2}, {2, 17}}), 8},
    };
    for (const auto& c : cases) {
        reset_decode_state();
        EXPECT_TRUE(finds_bad_data([&](zuk::format::DecoderCore& core) {
            std::uint16_t* table = c.bits == 12 ? core.litlen_table : core.small_table;
            core.build_code_table(static_cast<unsigned>(c.lengths.size()), c.lengths.data(), c.bits, table,
                                  1u << c.bits, c.bits == 12 ? core.litlen_order : core.small_order);
        })) << c.what;
    }
}

// A code without any length is taken (a block need not use every code), but
// decoding a symbol with it is bad data.
TEST(CodeTable, EmptyCodeIsTakenButDecodesNothing) {
    for (unsigned bits : {8u, 12u}) {
        reset_decode_state();
        OpenedEntry source(zero_source());
        Lengths none(bits == 12 ? 510 : 17, 0);
        std::uint16_t* table = bits == 12 ? litlen_table : small_table;
        build_code_table(static_cast<unsigned>(none.size()), none.data(), bits, table, 1u << bits,
                         bits == 12 ? litlen_order : small_order);
        for (std::uint16_t buffer : {0x0000, 0xFFFF, 0x5A5A}) {
            bit_buffer = buffer;
            EXPECT_TRUE(finds_bad_data([&](zuk::format::DecoderCore& core) {
                core.lookup_symbol(table, bits, static_cast<unsigned>(none.size()), none.data());
            })) << bits << " bits";
            EXPECT_EQ(bit_buffer, buffer) << "nothing consumed";
        }
    }
}

// --- Length readers ---------------------------------------------------------

// Bits consumed since start_bit_input, for a source that is not used up.
std::size_t bits_consumed(std::size_t stored_size) {
    std::size_t taken = stored_size - static_cast<std::size_t>(CurrentHeader.compressed_size);
    return taken * 8 - 16 - held_bits;
}

Bytes padded(Bytes b) {
    b.insert(b.end(), 8, 0);
    return b;
}

TEST(SmallLengths, FormsCountsAndTheZeroRun) {
    Lengths one_to_sixteen = deepest(17);
    Lengths with_run(19, 0);  // 2 2 2, a run of 3 zeros, then 2
    with_run[0] = with_run[1] = with_run[2] = with_run[6] = 2;
    const struct {
        const char* what;
        std::function<void(StreamBuilder&)> write;
        unsigned nn;
        int special;
        Lengths expected;
        std::size_t bits;
    } cases[] = {
        {"n = 2 reads no zero run", [](StreamBuilder& sb) { sb.small_lengths(5, {1, 1}, 3); }, 19, 3,
         sparse(19, {{0, 1}, {1, 1}}), 5 + 3 + 3},
        {"n = 3 reads the run after the third length",
         [](StreamBuilder& sb) { sb.small_lengths(5, {1, 2, 2}, 3, 2); }, 19, 3,
         sparse(19, {{0, 1}, {1, 2}, {2, 2}}), 5 + 9 + 2},
        {"a run of 3 moves the next length to index 6",
         [](StreamBuilder& sb) {
             sb.raw(7, 5);
             for (int i = 0; i < 3; ++i) sb.raw(2, 3);
             sb.raw(3, 2);
             sb.raw(2, 3);
         },
         19, 3, with_run, 5 + 9 + 2 + 3},
        {"lengths 1 to 16: 7 takes 4 bits, 8 takes 5, 16 takes 13",
         [&](StreamBuilder& sb) { sb.small_lengths(5, one_to_sixteen); }, 17, NO_SPECIAL_INDEX, one_to_sixteen,
         5 + 6 * 3 + 4 + 5 + (6 + 7 + 8 + 9 + 10 + 11 + 12) + 13 + 13},
        {"the distance code has no zero run", [](StreamBuilder& sb) { sb.small_lengths(5, {1, 2, 3, 3}); }, 17,
         NO_SPECIAL_INDEX, sparse(17, {{0, 1}, {1, 2}, {2, 3}, {3, 3}}), 5 + 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_decode_state();
        StreamBuilder sb;
        c.write(sb);
        EntrySpec spec;
        spec.stored = padded(sb.finish());
        OpenedEntry entry(spec);
        start_bit_input();
        read_small_lengths(c.nn, 5, c.special);
        EXPECT_EQ(Lengths(small_lengths, small_lengths + c.nn), c.expected);
        EXPECT_EQ(bits_consumed(spec.stored.size()), c.bits);
        expect_every_symbol_decodes(small_table, 8, c.expected);
    }
}

// The n = 0 form: one value, which every lookup gives without consuming bits.
TEST(SmallLengths, SingleValueFormCostsNoBits) {
    reset_decode_state();
    StreamBuilder sb;
    sb.raw(0, 5);
    sb.raw(11, 5);
    sb.raw(0x9, 4);
    EntrySpec spec;
    spec.stored = padded(sb.finish());
    OpenedEntry entry(spec);
    start_bit_input();
    read_small_lengths(17, 5, NO_SPECIAL_INDEX);
    EXPECT_EQ(Lengths(small_lengths, small_lengths + 17), Lengths(17, 0));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lookup_symbol(small_table, 8, 17, small_lengths), 11u);
    EXPECT_EQ(get_bits(4), 0x9u);
}

TEST(LitlenLengths, PrecodeSymbolsGiveLengthsAndZeroRuns) {
    // Pre-code symbol 0: one zero length; 1: 3..18 zeros (4 more bits);
    // 2: 20..531 zeros (9 more bits); 3..18: one length of 1..16.
    Lengths runs(510, 0);
    runs[0] = 1;
    runs[43] = 2;
    runs[44] = runs[45] = 3;
    const Lengths to_the_end = sparse(510, {{0, 1}, {1, 2}, {2, 3}, {3, 3}});
    const Lengths deep = deepest(510);
    const struct {
        const char* what;
        std::function<void(StreamBuilder&)> symbols;
        Lengths expected;
    } cases[] = {
        {"zero runs of 1, 3, 18 and 20, then the count ends the lengths",
         [](StreamBuilder& sb) {
             sb.raw(46, 9);
             sb.precode_symbol(3);
             sb.precode_symbol(0);
             sb.precode_symbol(1), sb.raw(3 - 3, 4);
             sb.precode_symbol(1), sb.raw(18 - 3, 4);
             sb.precode_symbol(2), sb.raw(20 - 20, 9);
             for (unsigned v : {4, 5, 5}) sb.precode_symbol(v);
         },
         runs},
        {"a run of 506 that ends at the last symbol",
         [](StreamBuilder& sb) {
             sb.raw(510, 9);
             for (unsigned v : {3, 4, 5, 5}) sb.precode_symbol(v);
             sb.precode_symbol(2), sb.raw(506 - 20, 9);
         },
         to_the_end},
        {"a run that passes the count",
         [](StreamBuilder& sb) {
             sb.raw(5, 9);
             for (unsigned v : {3, 4, 5, 5}) sb.precode_symbol(v);
             sb.precode_symbol(1), sb.raw(0, 4);
         },
         to_the_end},
        {"lengths up to 16",
         [&](StreamBuilder& sb) {
             sb.raw(510, 9);
             for (unsigned l : deep) sb.precode_symbol(l == 0 ? 0 : l + 2);
         },
         deep},
    };
    const Lengths precode = flat_precode_lengths();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_decode_state();
        StreamBuilder sb;
        sb.small_lengths(5, precode, 3, 0);
        sb.use_precode(precode);
        c.symbols(sb);
        std::size_t written = sb.bit_count();
        EntrySpec spec;
        spec.stored = padded(sb.finish());
        OpenedEntry entry(spec);
        start_bit_input();
        read_small_lengths(PRECODE_SYMBOLS, 5, 3);
        read_litlen_lengths();
        EXPECT_EQ(Lengths(litlen_lengths, litlen_lengths + 510), c.expected);
        EXPECT_EQ(bits_consumed(spec.stored.size()), written);
        expect_every_symbol_decodes(litlen_table, 12, c.expected);
    }
}

// The lengths go through a 64-bit input while eight bytes of the entry are
// at hand, and through the plain input after that.  Wherever the entry ends
// behind them, the lengths, the bytes taken and the bits left are those of
// the plain input alone, which gives zero bytes after the entry's last and
// never reads the bytes behind it.
TEST(LitlenLengths, SameWhereverTheEntryEnds) {
    const Lengths deep = deepest(510);
    const Lengths precode = flat_precode_lengths();
    StreamBuilder sb;
    sb.small_lengths(5, precode, 3, 0);
    sb.use_precode(precode);
    sb.raw(510, 9);
    for (unsigned l : deep) sb.precode_symbol(l == 0 ? 0 : l + 2);
    const std::size_t written = sb.bit_count();
    const Bytes data = sb.finish();
    for (std::size_t pad : {0, 1, 2, 7, 8, 9, 16}) {
        SCOPED_TRACE(pad);
        reset_decode_state();
        EntrySpec spec;
        spec.stored = data;
        spec.stored.insert(spec.stored.end(), pad, 0);
        spec.after = Bytes(8, 0xA5);
        OpenedEntry entry(spec);
        start_bit_input();
        read_small_lengths(PRECODE_SYMBOLS, 5, 3);
        read_litlen_lengths();
        EXPECT_EQ(Lengths(litlen_lengths, litlen_lengths + 510), deep);
        // 16 bits are held beyond those consumed, in whole bytes.
        std::size_t taken = spec.stored.size() - static_cast<std::size_t>(CurrentHeader.compressed_size);
        EXPECT_EQ(taken, std::min((written + 16 + 7) / 8, spec.stored.size()));
        EXPECT_EQ(get_bits(16), 0u);
    }
}

TEST(LitlenLengths, SingleValueFormCostsNoBits) {
    reset_decode_state();
    StreamBuilder sb;
    sb.raw(0, 5), sb.raw(0, 5);      // pre-code: one value, unused
    sb.raw(0, 9), sb.raw(300, 9);    // literal/length: always symbol 300
    sb.raw(0x5, 3);
    EntrySpec spec;
    spec.stored = padded(sb.finish());
    OpenedEntry entry(spec);
    start_bit_input();
    read_small_lengths(PRECODE_SYMBOLS, 5, 3);
    read_litlen_lengths();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lookup_symbol(litlen_table, 12, 510, litlen_lengths), 300u);
    EXPECT_EQ(get_bits(3), 0x5u);
}

// Values that damaged data can carry out of a table's range.  Where the code
// could not be built they end the run at once; a code that is merely
// unusable (a single value out of range, no lengths at all) ends it when a
// symbol is decoded with it.
TEST(LengthReaders, OutOfRangeValuesAreBadFileData) {
    const Lengths precode = flat_precode_lengths();
    auto with_precode = [&](StreamBuilder& sb) {
        sb.raw(100, 16);
        sb.small_lengths(5, precode, 3, 0);
        sb.use_precode(precode);
    };
    auto with_litlen = [&](StreamBuilder& sb) {
        with_precode(sb);
        sb.raw(510, 9);
        for (unsigned l : flat_litlen_lengths()) sb.precode_symbol(l + 2);
        sb.use_litlen(flat_litlen_lengths());
    };
    const struct {
        const char* what;
        std::function<void(StreamBuilder&)> write;
    } cases[] = {
        {"a pre-code count of 20", [](StreamBuilder& sb) { sb.raw(100, 16), sb.raw(20, 5); }},
        {"a pre-code count of 31", [](StreamBuilder& sb) { sb.raw(100, 16), sb.raw(31, 5); }},
        {"a pre-code length of 17",
         [](StreamBuilder& sb) { sb.raw(100, 16), sb.small_lengths(5, {1, 2, 17, 17}, 3, 0); }},
        {"a pre-code length of 20 (thirteen ones)",
         [](StreamBuilder& sb) { sb.raw(100, 16), sb.small_lengths(5, {20, 1}, 3, 0); }},
        {"an over-full pre-code", [](StreamBuilder& sb) { sb.raw(100, 16), sb.small_lengths(5, {1, 1, 1, 1}, 3, 0); }},
        {"a literal/length count of 511", [&](StreamBuilder& sb) { with_precode(sb), sb.raw(511, 9); }},
        {"a zero run of 531 from the start",
         [&](StreamBuilder& sb) { with_precode(sb), sb.raw(510, 9), sb.precode_symbol(2), sb.raw(511, 9); }},
        {"a zero run one past the last symbol",
         [&](StreamBuilder& sb) {
             with_precode(sb), sb.raw(510, 9);
             for (int i = 0; i < 500; ++i) sb.precode_symbol(0);
             sb.precode_symbol(1), sb.raw(11 - 3, 4);
         }},
        {"literal/length single value 510, then a symbol",
         [&](StreamBuilder& sb) { with_precode(sb), sb.raw(0, 9), sb.raw(510, 9), sb.raw(0, 5), sb.raw(0, 5); }},
        {"literal/length single value 511, then a symbol",
         [&](StreamBuilder& sb) { with_precode(sb), sb.raw(0, 9), sb.raw(511, 9), sb.raw(0, 5), sb.raw(0, 5); }},
        {"an empty literal/length code, then a symbol",
         [&](StreamBuilder& sb) {
             with_precode(sb), sb.raw(3, 9);
             for (int i = 0; i < 3; ++i) sb.precode_symbol(0);
             sb.raw(0, 5), sb.raw(0, 5);
         }},
        {"a distance count of 18", [&](StreamBuilder& sb) { with_litlen(sb), sb.raw(18, 5); }},
        {"a distance length of 17",
         [&](StreamBuilder& sb) { with_litlen(sb), sb.small_lengths(5, {1, 2, 3, 17}); }},
        {"distance single value 17 used by a match",
         [&](StreamBuilder& sb) { with_litlen(sb), sb.raw(0, 5), sb.raw(17, 5), sb.literal(1), sb.symbol(256); }},
        {"distance single value 31 used by a match",
         [&](StreamBuilder& sb) { with_litlen(sb), sb.raw(0, 5), sb.raw(31, 5), sb.literal(1), sb.symbol(300); }},
        {"an empty distance code used by a match",
         [&](StreamBuilder& sb) { with_litlen(sb), sb.small_lengths(5, {0, 0}), sb.literal(1), sb.symbol(256); }},
    };
    for (const auto& c : cases) {
        reset_decode_state();
        StreamBuilder sb;
        c.write(sb);
        Decoded d = decode(compressed(padded(sb.finish()), 50));
        EXPECT_EQ(d.result, DecodeResult::bad_data) << c.what;
        EXPECT_TRUE(d.output.empty()) << c.what;
    }
}

// A code that the block never uses may be unusable: literals-only blocks
// with a distance code of no lengths or an out-of-range single value decode.
TEST(LengthReaders, UnusedUnusableCodesAreFine) {
    for (bool single : {true, false}) {
        reset_decode_state();
        StreamBuilder sb;
        sb.raw(3, 16);
        sb.small_lengths(5, flat_precode_lengths(), 3, 0);
        sb.use_precode(flat_precode_lengths());
        sb.raw(510, 9);
        for (unsigned l : flat_litlen_lengths()) sb.precode_symbol(l + 2);
        sb.use_litlen(flat_litlen_lengths());
        if (single)
            sb.raw(0, 5), sb.raw(31, 5);
        else
            sb.small_lengths(5, {0, 0, 0});
        for (unsigned byte : {'a', 'b', 'c'}) sb.literal(byte);
        Bytes stored = sb.finish();
        Decoded d = decode(compressed(stored, 3));
        EXPECT_EQ(d.output, Bytes({'a', 'b', 'c'}));
        EXPECT_EQ(d.compressed_left, 0);
        EXPECT_EQ(d.position, static_cast<std::int64_t>(stored.size()));
    }
}

// --- Fast path at the end of the stream's buffer -----------------------------

// The fast path may read only the bytes in the stream's buffer.  Here a run
// would start 16 bytes before the end of a full buffer, the least it needs,
// with symbols whose first iteration takes a third refill after its first:
// two 12-bit literals and a 16-bit length code (40 bits) move the stream on
// by 5 bytes twice, and the distance's refill would then read 2 bytes past
// the buffer.  The fast path must leave all of it to the plain path.
TEST(FastPath, LeavesTheLastBytesOfAFullBufferToThePlainPath) {
    reset_decode_state();
    // A complete code: symbols 0 to 10 of 1 to 11 bits, 'A' of 12 bits, then
    // symbols 301 to 303 of 13 to 15 bits and 300 and 304 of 16.
    std::uint8_t lengths[LITLEN_SYMBOLS] = {};
    for (unsigned s = 0; s <= 10; ++s) lengths[s] = static_cast<std::uint8_t>(s + 1);
    lengths[static_cast<unsigned char>('A')] = 12;
    lengths[301] = 13;
    lengths[302] = 14;
    lengths[303] = 15;
    lengths[300] = 16;
    lengths[304] = 16;
    std::memcpy(litlen_lengths, lengths, sizeof lengths);
    build_code_table(LITLEN_SYMBOLS, litlen_lengths, LITLEN_TABLE_BITS, litlen_table, 1u << LITLEN_TABLE_BITS,
                     litlen_order);
    // One distance class (1), given by no bits.
    for (auto& length : small_lengths) length = 0;
    for (auto& entry : small_table) entry = 1;
    small_order.complete = false;
    module_decoder.make_fast_tables();

    // 'A' = 1111 1111 1110 twice, then 300 = 1111 1111 1111 1110: the first
    // 16 bits are in the bit input, the rest are the buffer's last 16 bytes.
    std::memset(archive_buffer, 0, ARCHIVE_BUFFER_SIZE);
    unsigned char* last16 = archive_buffer + ARCHIVE_BUFFER_SIZE - 16;
    last16[0] = 0xFE;
    last16[1] = 0xFF;
    last16[2] = 0xFE;
    archive_file.buffer = archive_buffer;
    archive_file.next = last16;
    archive_file.end = archive_buffer + ARCHIVE_BUFFER_SIZE;
    bit_buffer = 0xFFEF;
    held_byte = 0;
    held_bits = 0;
    CurrentHeader = HeaderRecord{};
    CurrentHeader.compressed_size = 1000;
    CurrentHeader.original_size = 100000;
    out_pos = 100;
    produced = 100;
    block_symbols_left = 1000;

    EXPECT_FALSE(decode_fast());
    EXPECT_EQ(archive_file.next, last16);
    EXPECT_EQ(bit_buffer, 0xFFEF);
    EXPECT_EQ(held_bits, 0u);
    EXPECT_EQ(CurrentHeader.compressed_size, 1000);
    EXPECT_EQ(out_pos, 100u);
    EXPECT_EQ(block_symbols_left, 1000);
}

// --- Window decoder ---------------------------------------------------------

// Every full window is reported first, then written whole; only a partly
// filled window is written at the end (and nothing after a full one).
TEST(WindowDecoder, FullWindowsAreReportedThenFlushed) {
    const struct {
        std::size_t size;
        std::vector<long> progress;
        unsigned final_write;
    } cases[] = {
        {26623, {0}, 26623},
        {26624, {0, 26624}, 0},
        {26625, {0, 26624}, 1},
        {3 * 26624 + 100, {0, 26624, 2 * 26624, 3 * 26624}, 100},
    };
    for (const auto& c : cases) {
        fresh_decoder();
        std::vector<Piece> pieces;
        add_literals(pieces, c.size);
        Decoded d = decode(compressed(stream_of(pieces), c.size));
        EXPECT_EQ(d.output, expected_of(pieces)) << c.size;
        EXPECT_EQ(d.progress, c.progress) << c.size;
        std::vector<std::string> events = {"progress 0"};
        for (std::size_t k = 1; k < c.progress.size(); ++k) {
            events.push_back("progress " + std::to_string(c.progress[k]));
            events.push_back("write " + std::to_string(kWindow));
        }
        if (c.final_write != 0) events.push_back("write " + std::to_string(c.final_write));
        EXPECT_EQ(d.events, events) << c.size;
    }
}

// A flush in the middle of a match reports the whole match as produced.
TEST(WindowDecoder, FlushInsideAMatchCountsTheWholeMatch) {
    fresh_decoder();
    std::vector<Piece> pieces;
    add_literals(pieces, kWindow - 4);
    pieces.push_back(match(10, 9));
    Decoded d = decode(compressed(stream_of(pieces), kWindow + 6));
    EXPECT_EQ(d.output, expected_of(pieces));
    EXPECT_EQ(d.progress, std::vector<long>({0, static_cast<long>(kWindow) + 6}));
    // The 6 bytes of the match past the window are the last write.
    EXPECT_EQ(d.events, std::vector<std::string>({"progress 0", "progress " + std::to_string(kWindow + 6),
                                                  "write " + std::to_string(kWindow), "write 6"}));
}

// The report of a full window comes before its write: when the write fails,
// the percentage of the bytes in that window has been shown.  A failed write
// or a request to stop ends the decoding with nothing more written.
TEST(WindowDecoder, FullWindowIsReportedBeforeItIsWritten) {
    std::vector<Piece> pieces;
    add_literals(pieces, 3 * kWindow + 1);
    const std::string window = std::to_string(kWindow);
    const struct {
        const char* what;
        std::size_t fail_write, interrupt_before;
        DecodeResult result;
        std::vector<std::string> events;
    } cases[] = {
        {"the second write fails", 2, SIZE_MAX, DecodeResult::sink_failed,
         {"progress 0", "progress " + window, "write " + window, "progress " + std::to_string(2 * kWindow),
          "write " + window}},
        {"a stop before the second write", SIZE_MAX, 2, DecodeResult::interrupted,
         {"progress 0", "progress " + window, "write " + window, "progress " + std::to_string(2 * kWindow)}},
        {"a stop before the last write", SIZE_MAX, 4, DecodeResult::interrupted,
         {"progress 0", "progress " + window, "write " + window, "progress " + std::to_string(2 * kWindow),
          "write " + window, "progress " + std::to_string(3 * kWindow), "write " + window}},
    };
    for (const auto& c : cases) {
        fresh_decoder();
        MemoryInput input(compressed(stream_of(pieces), pieces.size()));
        RecordingSink sink;
        sink.fail_write = c.fail_write;
        sink.interrupt_before = c.interrupt_before;
        EXPECT_EQ(public_decoder().decode(input.input(), static_cast<std::int64_t>(pieces.size()), sink), c.result)
            << c.what;
        EXPECT_EQ(sink.events, c.events) << c.what;
    }
}

TEST(WindowDecoder, MatchesCopyForwardsByteByByte) {
    auto literals_then = [](std::size_t n, std::vector<Piece> tail) {
        std::vector<Piece> p;
        add_literals(p, n, 5);
        p.insert(p.end(), tail.begin(), tail.end());
        return p;
    };
    const struct {
        const char* what;
        std::vector<Piece> pieces;
    } cases[] = {
        {"distance 1 after X Y gives X Y X Y X", {lit('X'), lit('Y'), match(5, 1)}},
        {"distance 0, length 256 repeats the last byte", {lit('a'), lit('Q'), match(256, 0), lit('z')}},
        {"symbol 256 is length 3, 509 is length 256", literals_then(300, {match(3, 299), match(256, 40)})},
        {"the destination wraps: 4 bytes before the window end, 6 after",
         literals_then(kWindow - 4, {match(10, 9), lit(1)})},
        {"the source wraps: it starts 5 bytes before the window end",
         literals_then(kWindow + 5, {match(20, 9), lit(2)})},
        {"distance 26623 reaches the oldest byte in the window",
         literals_then(kWindow + 77, {match(3, 26623), match(256, 26623), lit(3)})},
        {"a long match right below the window end takes the byte loop",
         literals_then(kWindow - 256, {match(256, 1000), match(256, 3), lit(4)})},
        {"class 1 reads no extra bits, class 16 reads 15",
         literals_then(50, {match(4, 1), lit(5), match(4, 32768 + 0x5A5A), lit(6), match(3, 65535), lit(7)})},
        {"a distance of 26624 or more has no source: zero bytes",
         literals_then(kWindow + 10, {match(8, 26624), lit(8), match(8, 40000), lit(9)})},
        {"a match before the entry's start reads the old window", {lit('b'), match(5, 100), lit('e')}},
    };
    for (const auto& c : cases) {
        fresh_decoder();
        Bytes expected = expected_of(c.pieces);
        Bytes stored = stream_of(c.pieces);
        Decoded d = decode(compressed(stored, expected.size()));
        EXPECT_TRUE(d.output == expected) << c.what;
        EXPECT_EQ(d.compressed_left, 0) << c.what;
        EXPECT_EQ(d.position, static_cast<std::int64_t>(stored.size())) << c.what;
    }
}

// The window is one ring across entries: every entry starts writing at its
// first position, and a match that reaches back before an entry's first byte
// reads what the entries before it left there, at every ring position.
TEST(WindowDecoder, TheWindowCarriesOverFromOneEntryToTheNext) {
    // A model of the ring: each entry writes from position 0 on.
    std::vector<std::uint8_t> ring(kWindow, 0);
    auto model = [&](const std::vector<Piece>& pieces) {
        Bytes out;
        std::size_t pos = 0;
        auto put = [&](std::uint8_t byte) {
            out.push_back(byte);
            ring[pos++ % kWindow] = byte;
        };
        for (const auto& p : pieces) {
            if (p.length == 0) {
                put(static_cast<std::uint8_t>(p.value));
                continue;
            }
            for (unsigned i = 0; i < p.length; ++i)
                put(p.value < kWindow ? ring[(pos + kWindow - p.value - 1) % kWindow] : 0);
        }
        return out;
    };
    // Reaches back from early in an entry: just before its start, to the
    // middle and the far end of the ring, and across the ring's end.
    std::vector<Piece> reader = {lit('r'), lit('e'), match(10, 20), match(40, 300), match(30, kWindow - 40),
                                 match(3, kWindow - 1), match(256, 150), lit('!')};
    fresh_decoder();
    const std::size_t sizes[] = {100, kWindow, 2 * kWindow + 300, 5 * kWindow + 10, kWindow - 3};
    unsigned seed = 1;
    for (std::size_t size : sizes) {
        std::vector<Piece> writer;
        add_literals(writer, size - 7, seed++);
        writer.push_back(match(7, 1));  // `size` bytes that end in a match
        Bytes written = model(writer);
        Decoded w = decode(compressed(stream_of(writer, 5000), written.size()));
        EXPECT_TRUE(w.output == written) << size;
        Bytes expected = model(reader);
        Decoded r = decode(compressed(stream_of(reader), expected.size()));
        EXPECT_TRUE(r.output == expected) << "after an entry of " << size << " bytes";
    }
}

// A block count of 0 stands for 65536 symbols: the next block header comes
// only after them.
TEST(WindowDecoder, BlockCountZeroHolds65536Symbols) {
    fresh_decoder();
    std::vector<Piece> first;
    add_literals(first, 65536, 9);
    first.back() = match(3, 2);
    StreamBuilder sb;
    sb.block(0);
    for (const auto& p : first) p.length ? sb.match(p.length, p.value) : sb.literal(p.value);
    // The second block has a code of its own: 'Z' is 1 bit, 'Y' 2, 'X' 2.
    sb.block(3, sparse(510, {{'Z', 1}, {'Y', 2}, {'X', 2}}), flat_distance_lengths());
    for (unsigned byte : {'X', 'Y', 'Z'}) sb.literal(byte);
    Bytes stored = sb.finish();
    Bytes expected = expected_of(first);
    for (unsigned byte : {'X', 'Y', 'Z'}) expected.push_back(static_cast<std::uint8_t>(byte));
    Decoded d = decode(compressed(stored, expected.size()));
    EXPECT_TRUE(d.output == expected);
    EXPECT_EQ(d.compressed_left, 0);
}

// A match is copied in full even past the entry's size; the extra bytes
// reach the sink (and the CRC).
TEST(WindowDecoder, MatchPastTheSizeIsCopiedInFull) {
    fresh_decoder();
    std::vector<Piece> pieces = {lit('a'), lit('b'), match(10, 0), lit('c')};
    Bytes stored = stream_of(pieces);
    Decoded d = decode(compressed(stored, 5));
    EXPECT_EQ(d.output, Bytes({'a', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b'}));
    EXPECT_EQ(d.crc, zuk::crc32(d.output));
}

TEST(WindowDecoder, EmptyEntryTakesOnlyTheFirstTwoBytes) {
    fresh_decoder();
    Decoded d = decode(compressed({0x12, 0x34, 0x56, 0x78, 0x9A}, 0));
    EXPECT_TRUE(d.output.empty());
    EXPECT_EQ(d.compressed_left, 3);
    EXPECT_EQ(d.position, 2);
}

// --- The encoder's output ---------------------------------------------------

Bytes words(std::size_t size, unsigned seed) {
    static const char* const vocabulary[] = {"the ", "archive ", "window ", "of ", "DEVADE ", "code ",
                                             "length\n", "distance, ", "block ", "0123456789 "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const char* w = vocabulary[rng() % std::size(vocabulary)];
        out.insert(out.end(), w, w + std::strlen(w));
        if (rng() % 17 == 0) out.push_back(static_cast<std::uint8_t>(rng()));
    }
    out.resize(size);
    return out;
}

Bytes noise(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

Bytes runs_and_far_repeats() {
    Bytes chunk = noise(26000, 11);
    Bytes out = chunk;
    Bytes gap = noise(600, 12);
    out.insert(out.end(), gap.begin(), gap.end());
    out.insert(out.end(), chunk.begin(), chunk.end());  // 26600 bytes back
    out.insert(out.end(), 5000, 'r');
    out.insert(out.end(), chunk.begin(), chunk.begin() + 3000);
    return out;
}

struct RoundTripCase {
    const char* name;
    zuk::EncoderOptions options;
};

zuk::EncoderOptions options_of(int level, unsigned block_symbols = 0, bool literals_only = false,
                               bool skewed = false) {
    zuk::EncoderOptions o;
    o.level = level;
    o.block_symbols = block_symbols;
    o.literals_only = literals_only;
    o.skewed_codes = skewed;
    return o;
}

const RoundTripCase kRoundTrips[] = {
    {"level0", options_of(0)},
    {"level1", options_of(1)},
    {"level6", options_of(6)},
    {"level9", options_of(9)},
    {"skewed", options_of(6, 0, false, true)},
    {"small_blocks", options_of(6, 1000)},
    {"full_blocks", options_of(6, 65536)},
    {"literals_only_skewed", options_of(6, 0, true, true)},
};

class EncodedEntry : public testing::TestWithParam<std::tuple<int, int>> {};

// The decoder gives back the encoded bytes, takes every stored byte
// and no other, and leaves nothing of the entry's count.
TEST_P(EncodedEntry, DecodesToTheOriginalAndStopsAtTheEntryEnd) {
    const auto& c = kRoundTrips[std::get<1>(GetParam())];
    Bytes data;
    switch (std::get<0>(GetParam())) {
        case 0: data = words(90000, 1); break;
        case 1: data = noise(40000, 2); break;
        case 2: data = runs_and_far_repeats(); break;
        default: data = words(26624, 3); break;
    }
    fresh_decoder();
    Bytes stored = zuk::encode(data, c.options);
    Decoded d = decode(compressed(stored, data.size()));
    EXPECT_TRUE(d.output == data) << d.output.size() << " of " << data.size() << " bytes";
    EXPECT_EQ(d.crc, zuk::crc32(data));
    EXPECT_EQ(d.compressed_left, 0);
    EXPECT_EQ(d.position, static_cast<std::int64_t>(stored.size()));
}

const char* const kRoundTripData[] = {"words", "noise", "far", "one_window"};

std::string round_trip_name(const testing::TestParamInfo<std::tuple<int, int>>& info) {
    return std::string(kRoundTripData[std::get<0>(info.param)]) + "_" + kRoundTrips[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(DataAndOptions, EncodedEntry,
                         testing::Combine(testing::Range(0, 4), testing::Range(0, int(std::size(kRoundTrips)))),
                         round_trip_name);

TEST(EncodedEntry, GarbledStreamDecodesWithThePassword) {
    Bytes data = words(30000, 4);
    Bytes stored = zuk::encode(data, options_of(6));
    zuk::garble(stored, "k3y", 0x9C);
    fresh_decoder();
    EntrySpec spec = compressed(stored, data.size());
    spec.garbled = true;
    spec.modifier = 0x9C;
    Decoded d = decode(spec, "k3y");
    EXPECT_TRUE(d.output == data);
    EXPECT_EQ(d.compressed_left, 0);
    EXPECT_EQ(d.position, static_cast<std::int64_t>(stored.size()));
}

// --- Damaged data -----------------------------------------------------------

// Random bytes and damaged encoder output either decode (to bytes that fail
// the CRC) or end in "Bad file data"; nothing else may happen, and under the
// sanitizers no access may leave a table or the window.
TEST(DamagedStreams, EndInBadFileDataOrDecode) {
    const Bytes sample = zuk::encode(runs_and_far_repeats(), options_of(6));
    const Bytes skewed = zuk::encode(words(20000, 5), options_of(6, 700, false, true));
    std::mt19937 rng(2026);
    int bad = 0, decoded = 0;
    for (int round = 0; round < 240; ++round) {
        Bytes stored;
        std::int32_t original_size = static_cast<std::int32_t>(rng() % 80000);
        std::int32_t compressed_size = -1;
        switch (round % 4) {
            case 0:  // noise
                stored = noise(rng() % 400, static_cast<unsigned>(round));
                break;
            case 1:  // a few bytes changed
            case 2: {
                stored = round % 4 == 1 ? sample : skewed;
                for (unsigned k = 1 + rng() % 6; k > 0; --k) stored[rng() % stored.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
                break;
            }
            default:  // cut short, or announced longer than the file (bytes of 255)
                stored = sample;
                stored.resize(rng() % stored.size());
                if (rng() % 2) compressed_size = static_cast<std::int32_t>(stored.size() + rng() % 5000);
                break;
        }
        fresh_decoder();
        EntrySpec spec = compressed(stored, static_cast<std::size_t>(original_size));
        spec.compressed_size = compressed_size;
        Decoded d = decode(spec);
        ASSERT_TRUE(d.result == DecodeResult::done || d.result == DecodeResult::ran_out ||
                    d.result == DecodeResult::bad_data)
            << "round " << round;
        (d.result == DecodeResult::bad_data ? bad : decoded)++;
    }
    // Both endings occur, so both paths were exercised.
    EXPECT_GT(bad, 0);
    EXPECT_GT(decoded, 0);
}

}  // namespace
