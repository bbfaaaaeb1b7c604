// The fast path of the window decoder.
//
// It decodes the same stream as the plain path (bit_input.cpp,
// code_tables.cpp, window_decoder.cpp), which stays the definition and
// handles every edge, and it leaves everything the plain path would leave:
// the window's bytes, the counts, the bit input's 16 bits and held bits, the
// stream position and the entry's count of bytes not taken.  It is faster
// because:
//
//   - bits come from a 64-bit buffer refilled eight bytes at a time straight
//     from the stream's buffer, instead of a call per byte;
//   - one table access gives a symbol with its code length, and for most
//     matches the distance class and its extra bits as well;
//   - the next table access never waits for a refill: enough bits are always
//     there for it;
//   - bytes move 16 at a time;
//   - where literals and matches alternate, one path serves both, with no
//     branch on which one came (a branch the processor cannot foretell);
//     where literals come in long runs, a loop with a short literal step;
//   - the loop checks its bounds once per symbol and never meets an edge: it
//     stops short of the end of the stream's buffer and of the entry's bytes,
//     of the window, of the block and of the entry, and hands those, and any
//     symbol that must be reported as bad data, to the plain path.
//
// The exact position.  The plain bit input takes a byte only when more bits
// are asked for than it holds, and it always holds the next 16: after C bits
// have been consumed it has taken exactly ceil((C + 16) / 8) bytes and holds
// 16 + h bits, h = 0 to 7.  The 64-bit buffer reads further ahead but counts
// its valid bits; on leaving it hands the whole bytes beyond those 16 + h
// bits back to the stream, which then stands where the plain bit input would
// have left it.
//
// Writing past the output.  Every step writes 16 bytes (or more) and moves
// the output position by the symbol's length, so up to 15 bytes ahead of the
// output position hold scraps.  The window is a ring of exactly the largest
// distance plus one, so those positions hold the oldest bytes, which matches
// of the largest distances still read.  Their true contents are kept in
// `window_copy`, taken when the fast path first comes to them in a round of
// the window; a match that would read them, and the plain path afterwards,
// get them back from there.
#include "decode/fast_path.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "archive/archive_file.h"
#include "archive/header.h"
#include "decode/bit_input.h"
#include "decode/code_tables.h"
#include "decode/data_path.h"
#include "decode/window_decoder.h"

namespace {

constexpr unsigned MIN_MATCH_LENGTH = 3;
constexpr unsigned MAX_MATCH_LENGTH = 256;
constexpr unsigned FIRST_MATCH_SYMBOL = 256;

// Bytes a step may write past the output position.
constexpr unsigned SLACK = 16;

// The loop decodes a symbol only while the output position is at most this,
// so that no match and no slack reaches the window's end: no flush, no wrap.
constexpr unsigned FAST_OUT_LIMIT = WINDOW_SIZE - MAX_MATCH_LENGTH - SLACK;

// A refill reads eight bytes and leaves 56 to 63 valid bits.  A symbol takes
// at most 16 bits and its distance 16 + 15; with a refill between the two,
// at least 16 bits stay valid for the next table access and for the exit.
constexpr unsigned REFILL_BYTES = 8;
static_assert(56 - MAX_CODE_LENGTH >= MAX_CODE_LENGTH + 15, "a distance fits behind its length symbol");
static_assert(56 - (MAX_CODE_LENGTH + 15) >= MAX_CODE_LENGTH, "the next symbol's bits are there after a match");

// Literal/length entries, 32 bits:
//
//      31     23  22 21  20   16  15 13  12    8   7   6   5   4     0
//     +---------+-------+-------+-------+-------+---+---+---+---------+
//     | symbol  |   0   |   p   |   0   |   K   | 0 | 1 | 0 |    T    |  literal, or match with its distance
//     +---------+-------+-------+-------+-------+---+---+---+---------+
//     | symbol  |                 0             | 0 | 0 | 0 |    L    |  match, distance code not inside
//     +---------+-------------------------------+---+---+---+---------+
//     |    0    |          tree node, bits 8-17 | 0 | 0 | 1 |         |  code longer than 12 bits
//     +---------+-------------------------------+---+---+---+---------+
//
// L is the code's length.  When the table's 12 bits hold the whole code and
// the whole distance code behind it, the entry also carries the distance
// class p: K = the two codes' lengths, T = K + the class's extra bits, the
// bits the symbol takes in all.  A literal carries class 5 and no extra bits,
// a distance of 16 that the combined step reads from and ignores.  T sits in
// the low bits, so that a shift by the whole entry (the machine takes the
// count modulo 64) consumes the symbol, and subtracting the whole entry
// counts it off the valid bits (of which only the low 6 bits count).
constexpr unsigned SYMBOL_SHIFT = 23;
constexpr std::uint32_t TREE = 1u << 5;
constexpr std::uint32_t COMBINED = 1u << 6;
constexpr unsigned CLASS_SHIFT = 16;
constexpr std::uint32_t LENGTH_MASK = 0x1F;
constexpr std::uint32_t FIRST_MATCH_ENTRY = FIRST_MATCH_SYMBOL << SYMBOL_SHIFT;
constexpr unsigned LITERAL_CLASS = 5;

// Distance entries, 32 bits, for distance codes not carried by the
// literal/length entry:
//
//     31                16 15  12 11     8  7   6   5 4       0
//     +-------------------+------+--------+---+-------+---------+
//     | base distance     |  0   | extra  | 0 |   0   | length  |   code of up to 8 bits
//     +-------------------+------+--------+---+-------+---------+
//     | tree node         |               | 1 |                 |   a longer code
//     +-------------------+---------------+---+-----------------+
//
// Class p has base 2^(p - 1) and p - 1 extra bits; class 0 is distance 0.
constexpr std::uint32_t DISTANCE_TREE = 1u << 7;

static_assert(LITLEN_SYMBOLS <= (1u << (32 - SYMBOL_SHIFT)), "a symbol fits its field");
static_assert(TREE_NODES <= (1u << 10), "a node number fits its field");
static_assert(LITLEN_TABLE_BITS + 15 <= LENGTH_MASK, "T of a combined entry fits its field");

std::uint32_t litlen_fast[1u << LITLEN_TABLE_BITS];
std::uint32_t distance_fast[1u << SMALL_TABLE_BITS];

// Which loop suits the current block: the one for long literal runs when
// literals make up about three quarters of its symbols or more, by the code
// lengths (the share is in units of 2^-16).
constexpr std::uint32_t LITERAL_RUNS_SHARE = 47000;
bool literal_block = false;

unsigned char window_copy[WINDOW_SIZE];
unsigned window_copy_from = WINDOW_SIZE;  // window_copy holds the true bytes from here on

// Literal bytes for the combined step: row s begins with byte s.
struct Identity {
    unsigned char bytes[256 + 16];
    constexpr Identity() : bytes() {
        for (unsigned i = 0; i < 256 + 16; ++i) bytes[i] = static_cast<unsigned char>(i);
    }
};
constexpr Identity literal_rows;

constexpr std::uint32_t distance_class_entry(unsigned p) {
    return p == 0 ? 0u : (1u << (p - 1)) << 16 | (p - 1) << 8;
}

// The tree walk of `lookup_symbol` on the top 16 bits of the stream: the bits
// below the table's own choose the branches.  -1 when they run out before a
// symbol is reached, which the plain path reports as bad data.
inline int walk_tree(unsigned node, unsigned top16, unsigned table_bits, unsigned symbol_count) {
    unsigned s = node;
    unsigned mask = 1u << (15 - table_bits);
    do {
        if (mask == 0) return -1;
        s = (top16 & mask) != 0 ? node_right[s] : node_left[s];
        mask >>= 1;
    } while (s >= symbol_count);
    return static_cast<int>(s);
}

inline std::uint64_t load_big_endian64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// Reads before it writes, so the two may overlap.
template <unsigned N>
inline void move(unsigned char* to, const unsigned char* from) {
    unsigned char chunk[N];
    std::memcpy(chunk, from, N);
    std::memcpy(to, chunk, N);
}

// 16-byte steps, for a match whose source lies at least 16 bytes back, or at
// or after the destination (a source wrapped to the window's end): then no
// step reads a byte that an earlier step of the same match has yet to make
// final.
inline void copy_wide(unsigned char* to, const unsigned char* from, unsigned length) {
    unsigned char* end = to + length;
    do {
        move<16>(to, from);
        to += 16;
        from += 16;
    } while (to < end);
}

// For offsets 1 to 7 the match repeats its first `offset` bytes: they are
// laid out as 16 bytes of that period and written at steps of the largest
// multiple of the period that fits in 16.
constexpr unsigned char PATTERN_STEP[8] = {0, 16, 16, 15, 16, 15, 12, 14};

// A match whose source lies 1 to 15 bytes back; rare, and out of line so that
// the common steps stay small.  From 8 back an 8-byte step reads only final
// bytes.
[[gnu::noinline]] void copy_near(unsigned char* to, const unsigned char* from, unsigned length, unsigned offset) {
    unsigned char* end = to + length;
    if (offset >= 8) {
        do {
            move<8>(to, from);
            to += 8;
            from += 8;
        } while (to < end);
        return;
    }
    unsigned char pattern[16];
    for (unsigned i = 0; i < offset; ++i) pattern[i] = from[i];
    for (unsigned i = offset; i < 16; ++i) pattern[i] = pattern[i - offset];
    unsigned step = PATTERN_STEP[offset];
    do {
        std::memcpy(to, pattern, 16);
        to += step;
    } while (to < end);
}

// The source position of a match at `position`, wrapped into the window.
inline unsigned source_of(unsigned position, unsigned distance) {
    int from = static_cast<int>(position) - static_cast<int>(distance) - 1;
    return static_cast<unsigned>(from < 0 ? from + static_cast<int>(WINDOW_SIZE) : from);
}

// The forward byte-by-byte copy of a match, `length` bytes from `from` to
// `to`, `offset` = distance + 1, in wider steps that give the same bytes.
inline void copy_match_bytes(unsigned char* to, const unsigned char* from, unsigned length, unsigned offset) {
    if (offset >= 16 || from >= to)
        copy_wide(to, from, length);
    else
        copy_near(to, from, length, offset);
}

// The distance of a combined entry, from the bits as they stood before it.
inline unsigned combined_distance(std::uint32_t entry, std::uint64_t before) {
    unsigned p = (entry >> CLASS_SHIFT) & 0x1F;
    unsigned codes = (entry >> 8) & LENGTH_MASK;
    unsigned extra = (entry & LENGTH_MASK) - codes;
    return ((1u << p) >> 1) + static_cast<unsigned>(((before << codes) >> 1) >> (63 - extra));
}

enum class Loop { mixed, literal_runs };

// The loop, in its two forms.  State in and out is that of the plain path.
template <Loop FORM>
bool decode_fast_loop() {
    // The entry's bytes that stand in the stream's buffer.
    const unsigned char* in = archive_file.next;
    const unsigned char* const in_start = in;
    std::size_t available = static_cast<std::size_t>(archive_file.end - in);
    const std::int32_t compressed_left = CurrentHeader.compressed_size;
    if (compressed_left <= 0)
        available = 0;
    else if (static_cast<std::size_t>(compressed_left) < available)
        available = static_cast<std::size_t>(compressed_left);
    if (available < 2 * REFILL_BYTES) return false;
    // A symbol starts only at or before this: its two refills stay inside.
    const unsigned char* const last_start = in + (available - 2 * REFILL_BYTES);

    const unsigned out_start = out_pos;
    const std::int32_t done_start = produced;
    const std::int32_t size = CurrentHeader.original_size;
    std::uint16_t symbols_left = block_symbols_left;
    if (done_start >= size || symbols_left == 0 || out_start > FAST_OUT_LIMIT) return false;
    // Every byte produced here is one window position further, so the end of
    // the entry is a window position too, when it comes first.
    const std::uint64_t entry_end = out_start + static_cast<std::uint64_t>(size - done_start);
    unsigned char* const out_stop = window + (entry_end <= FAST_OUT_LIMIT ? entry_end : FAST_OUT_LIMIT + 1);
    unsigned char* out = window + out_start;

    // The true bytes of the positions ahead, before the first step writes
    // scraps there in this round of the window.
    if (out_start < window_copy_from) {
        std::memcpy(window_copy + out_start, window + out_start, window_copy_from - out_start);
        window_copy_from = out_start;
    }

    // The plain bit input's 16 bits and held bits, at the top.  Below the
    // valid bits lie zeros or the stream's own next bits, which the next
    // refill ORs in again.
    std::uint64_t bits = static_cast<std::uint64_t>(bit_buffer) << 48 | static_cast<std::uint64_t>(held_byte) << 40;
    unsigned valid = 16 + held_bits;  // only the low 6 bits count
    auto refill = [&] {
        bits |= load_big_endian64(in) >> (valid & 63);
        in += (~valid & 63) >> 3;
        valid |= 56;
    };

    // Where the plain path takes over inside a symbol: a distance it must
    // report, or a match it must copy.
    bool distance_to_plain = false;
    unsigned plain_length = 0;
    unsigned plain_distance = 0;

    refill();
    std::uint32_t entry = litlen_fast[bits >> (64 - LITLEN_TABLE_BITS)];
    for (;;) {
        // At least 56 valid bits; `entry` belongs to the top of them.
        unsigned length, distance;
        if (FORM == Loop::mixed && (entry & COMBINED) != 0) {
            // Literal or match, the same steps: a literal's "source" is its
            // row of literal bytes, its length 1.
            const std::uint64_t before = bits;
            bits <<= entry & 63;
            valid -= entry;
            --symbols_left;
            unsigned symbol = entry >> SYMBOL_SHIFT;
            distance = combined_distance(entry, before);
            bool is_match = symbol >= FIRST_MATCH_SYMBOL;
            length = is_match ? symbol - FIRST_MATCH_SYMBOL + MIN_MATCH_LENGTH : 1;
            unsigned from = source_of(static_cast<unsigned>(out - window), distance);
            // A source 16 to WINDOW_SIZE - 17 bytes back that ends, with the
            // bytes a step reads past it, before the window does.
            if (distance - 15 <= WINDOW_SIZE - 32 && from + length + SLACK <= WINDOW_SIZE) {
                move<16>(out, is_match ? window + from : literal_rows.bytes + symbol);
                if (length > 16) copy_wide(out + 16, window + from + 16, length - 16);
                out += length;
            } else if (!is_match) {
                *out++ = static_cast<unsigned char>(symbol);
            } else if (distance < WINDOW_SIZE - SLACK && from + length + SLACK <= WINDOW_SIZE) {
                copy_match_bytes(out, window + from, length, distance + 1);
                out += length;
            } else {
                plain_length = length;
                plain_distance = distance;
                break;
            }
            if (out >= out_stop || symbols_left == 0 || in > last_start) break;
            // At least 29 bits remain: the look-up does not wait for the refill.
            entry = litlen_fast[bits >> (64 - LITLEN_TABLE_BITS)];
            refill();
            continue;
        }

        if ((entry & TREE) != 0) {
            int s = walk_tree((entry >> 8) & 0x3FF, static_cast<unsigned>(bits >> 48), LITLEN_TABLE_BITS,
                              LITLEN_SYMBOLS);
            if (s < 0) break;  // nothing consumed: the plain path reports it
            entry = static_cast<unsigned>(s) << SYMBOL_SHIFT | litlen_lengths[s];
        }
        const std::uint64_t before = bits;
        bits <<= entry & 63;
        valid -= entry;
        --symbols_left;
        if (entry < FIRST_MATCH_ENTRY) {
            *out++ = static_cast<unsigned char>(entry >> SYMBOL_SHIFT);
            if (out >= out_stop || symbols_left == 0 || in > last_start) break;
            // At least 40 bits remain: the look-up does not wait for the refill.
            entry = litlen_fast[bits >> (64 - LITLEN_TABLE_BITS)];
            if (FORM == Loop::literal_runs && entry < FIRST_MATCH_ENTRY && (entry & TREE) == 0) {
                // A second literal in a run needs no refill before it: 24
                // bits remain after it for the next look-up.
                bits <<= entry & 63;
                valid -= entry;
                --symbols_left;
                *out++ = static_cast<unsigned char>(entry >> SYMBOL_SHIFT);
                if (out >= out_stop || symbols_left == 0) break;
                entry = litlen_fast[bits >> (64 - LITLEN_TABLE_BITS)];
            }
            refill();
            continue;
        }
        length = (entry >> SYMBOL_SHIFT) - FIRST_MATCH_SYMBOL + MIN_MATCH_LENGTH;
        if (FORM == Loop::literal_runs && (entry & COMBINED) != 0) {
            distance = combined_distance(entry, before);
        } else {
            std::uint32_t d = distance_fast[bits >> (64 - SMALL_TABLE_BITS)];
            if ((d & DISTANCE_TREE) != 0) {
                int p = walk_tree(d >> 16, static_cast<unsigned>(bits >> 48), SMALL_TABLE_BITS, DISTANCE_SYMBOLS);
                if (p < 0) {
                    distance_to_plain = true;
                    plain_length = length;
                    break;
                }
                d = distance_class_entry(static_cast<unsigned>(p)) | small_lengths[p];
            }
            // At least 40 bits remain, enough for the distance: its bits are
            // taken while the refill goes on beside them.
            std::uint64_t more = load_big_endian64(in) >> (valid & 63);
            in += (~valid & 63) >> 3;
            unsigned code_length = d & LENGTH_MASK;
            unsigned extra = (d >> 8) & 0xF;
            distance = (d >> 16) + static_cast<unsigned>(((bits << code_length) >> 1) >> (63 - extra));
            bits = (bits | more) << (code_length + extra);
            valid = (valid | 56) - (code_length + extra);
        }
        {
            unsigned from = source_of(static_cast<unsigned>(out - window), distance);
            if (distance < WINDOW_SIZE - SLACK && from + length + SLACK <= WINDOW_SIZE) {
                copy_match_bytes(out, window + from, length, distance + 1);
                out += length;
            } else {
                // The plain copy, out of the loop, so that no call inside it
                // pushes the loop's state out of the registers.
                plain_length = length;
                plain_distance = distance;
                break;
            }
        }
        if (out >= out_stop || symbols_left == 0 || in > last_start) break;
        // At least 25 bits remain: again the look-up does not wait.
        entry = litlen_fast[bits >> (64 - LITLEN_TABLE_BITS)];
        refill();
    }
    // The true bytes back over the slack.
    std::memcpy(out, window_copy + (out - window), SLACK);

    // Back to the plain bit input: at least 16 bits are valid here; the whole
    // bytes beyond 16 + h bits go back to the stream.
    unsigned spare = (valid & 63) - 16;
    in -= spare >> 3;
    unsigned held = spare & 7;
    bit_buffer = static_cast<std::uint16_t>(bits >> 48);
    held_byte = static_cast<std::uint8_t>((bits >> 40) & (0xFF00u >> held));
    held_bits = held;
    CurrentHeader.compressed_size -= static_cast<std::int32_t>(in - in_start);
    archive_file.next = const_cast<unsigned char*>(in);

    // The count of bytes produced follows the window position; a match left
    // to the plain path counts in full already, as it does there.  Only a
    // count beyond the 32-bit range is held at its top.
    const unsigned out_end = static_cast<unsigned>(out - window);
    const bool progressed = symbols_left != block_symbols_left;
    std::int64_t done = done_start + static_cast<std::int64_t>(out_end - out_start) + plain_length;
    constexpr std::int64_t top = std::numeric_limits<std::int32_t>::max();
    produced = static_cast<std::int32_t>(done < top ? done : top);
    out_pos = out_end;
    block_symbols_left = symbols_left;
    if (distance_to_plain)
        copy_match(plain_length, decode_distance());
    else if (plain_length != 0)
        copy_match(plain_length, plain_distance);
    // Each symbol counts one off the block and the loop ends with the block,
    // so an unchanged count means that nothing was decoded.
    return progressed;
}

// The fast table's entry at index i, worked out alone.
std::uint32_t single_entry(unsigned i) {
    unsigned s = litlen_table[i];
    if (s >= LITLEN_SYMBOLS) return s << 8 | TREE;
    unsigned length = litlen_lengths[s];
    if (s < FIRST_MATCH_SYMBOL) return s << SYMBOL_SHIFT | LITERAL_CLASS << CLASS_SHIFT | length << 8 | COMBINED | length;
    if (length < LITLEN_TABLE_BITS) {
        unsigned next = ((i << length) & ((1u << LITLEN_TABLE_BITS) - 1)) >> (LITLEN_TABLE_BITS - SMALL_TABLE_BITS);
        unsigned p = small_table[next];
        if (p < DISTANCE_SYMBOLS && length + small_lengths[p] <= LITLEN_TABLE_BITS) {
            unsigned codes = length + small_lengths[p];
            unsigned extra = p == 0 ? 0 : p - 1;
            return s << SYMBOL_SHIFT | p << CLASS_SHIFT | codes << 8 | COMBINED | (codes + extra);
        }
    }
    return s << SYMBOL_SHIFT | length;
}

}  // namespace

void note_window_restart() { window_copy_from = WINDOW_SIZE; }

void make_fast_tables() {
    // The share of literals among the block's symbols, in 2^-16 units, as
    // the code lengths promise it.
    std::uint32_t literal_share = 0;
    for (unsigned s = 0; s < FIRST_MATCH_SYMBOL; ++s)
        if (litlen_lengths[s] != 0) literal_share += 1u << (MAX_CODE_LENGTH - litlen_lengths[s]);
    if (litlen_table[0] < FIRST_MATCH_SYMBOL && litlen_lengths[litlen_table[0]] == 0) literal_share = 1u << 16;
    literal_block = literal_share >= LITERAL_RUNS_SHARE;

    // A code of L <= 12 bits fills an aligned run of 2^(12 - L) entries (the
    // code is canonical), and within a match's run the index bits behind the
    // code go through the same distance codes whatever the match: those
    // parts are worked out once per length, and each run is then filled in
    // one pass.
    static std::uint32_t distance_parts[2u << LITLEN_TABLE_BITS];
    bool have_parts[LITLEN_TABLE_BITS + 1] = {};
    for (unsigned i = 0; i < (1u << LITLEN_TABLE_BITS);) {
        unsigned s = litlen_table[i];
        if (s >= LITLEN_SYMBOLS) {
            litlen_fast[i++] = s << 8 | TREE;
            continue;
        }
        unsigned length = litlen_lengths[s];
        unsigned run = length <= LITLEN_TABLE_BITS ? 1u << (LITLEN_TABLE_BITS - length) : 0;
        if (run == 0 || (i & (run - 1)) != 0 || i + run > (1u << LITLEN_TABLE_BITS)) {
            // Not a run of a canonical code; cannot happen, but an entry
            // alone is always right.
            litlen_fast[i] = single_entry(i);
            ++i;
            continue;
        }
        if (s < FIRST_MATCH_SYMBOL) {
            std::uint32_t entry = s << SYMBOL_SHIFT | LITERAL_CLASS << CLASS_SHIFT | length << 8 | COMBINED | length;
            for (unsigned j = 0; j < run; ++j) litlen_fast[i + j] = entry;
            i += run;
            continue;
        }
        std::uint32_t* parts = distance_parts + run;
        if (!have_parts[length]) {
            have_parts[length] = true;
            for (unsigned j = 0; j < run; ++j) {
                // The run's index bits behind the code begin the distance
                // code; when all of it is among them, any bits after them
                // give the same class.
                unsigned p = small_table[(j << length) >> (LITLEN_TABLE_BITS - SMALL_TABLE_BITS)];
                parts[j] = length;
                if (p < DISTANCE_SYMBOLS && length + small_lengths[p] <= LITLEN_TABLE_BITS) {
                    unsigned codes = length + small_lengths[p];
                    unsigned extra = p == 0 ? 0 : p - 1;
                    parts[j] = p << CLASS_SHIFT | codes << 8 | COMBINED | (codes + extra);
                }
            }
        }
        for (unsigned j = 0; j < run; ++j) litlen_fast[i + j] = s << SYMBOL_SHIFT | parts[j];
        i += run;
    }
    for (unsigned i = 0; i < (1u << SMALL_TABLE_BITS); ++i) {
        unsigned p = small_table[i];
        distance_fast[i] = p < DISTANCE_SYMBOLS ? distance_class_entry(p) | small_lengths[p] : p << 16 | DISTANCE_TREE;
    }
}

bool decode_fast() {
    return literal_block ? decode_fast_loop<Loop::literal_runs>() : decode_fast_loop<Loop::mixed>();
}
