// The fast path's loop for blocks with long runs of literals or long
// matches: a literal step stores one or two literals from a single table
// access, up to three steps go by before a refill, and a match copies 32
// bytes at once before it looks at its length.
#include "decode/fast_common.h"

namespace fast {
namespace {

// Bytes a step may write past the output position.
constexpr unsigned SLACK = 32;

// An iteration makes up to three literal steps of two literals each, or two
// steps and a match.
constexpr unsigned SYMBOLS_PER_ITERATION = 6;

// The loop starts an iteration only while the output position is at most
// this: its literals stay inside the window, and only its match may fill
// the window and run on into the room behind it.  (A step's two literals
// must not fill it: the plain path reports the progress in between.)
constexpr unsigned OUT_LIMIT = WINDOW_SIZE - SYMBOLS_PER_ITERATION - 1;
static_assert(OUT_LIMIT + SYMBOLS_PER_ITERATION + MAX_MATCH_LENGTH + SLACK <= WINDOW_SIZE + WINDOW_OVERRUN,
              "the last match fits behind");

// Bits: an iteration starts with at least 56.  Three literal steps take at
// most 36 and leave 20 for the next table access; two steps and a combined
// match take at most 24 + 27, a longer match code after two steps 24 + 16
// and leaves the 16 the end of the run needs; a refill follows either.
static_assert(3 * LITLEN_TABLE_BITS + LITLEN_TABLE_BITS <= 56, "three literal steps and the next access");
static_assert(2 * LITLEN_TABLE_BITS + LITLEN_TABLE_BITS + 15 <= 56, "two literal steps and a combined match");
static_assert(2 * LITLEN_TABLE_BITS + MAX_CODE_LENGTH + 16 <= 56, "two literal steps and a longer match code");
static_assert(MAX_CODE_LENGTH + 15 + LITLEN_TABLE_BITS <= 56, "a distance and the next access after a refill");

// Stores the entry's two literal bytes (the second a scrap when it holds
// one) and moves past those it holds.
inline void put_literals(unsigned char*& out, std::uint32_t entry) {
    out[0] = static_cast<unsigned char>(entry >> 16);
    out[1] = static_cast<unsigned char>(entry >> 24);
    out += (entry >> 8) & 3;
}

// A match whose source lies at least 16 bytes back, or after the
// destination: 32 bytes at once, which covers most matches, then 16 at a
// time.
inline void copy_long(unsigned char* to, const unsigned char* from, unsigned length) {
    move<16>(to, from);
    move<16>(to + 16, from + 16);
    if (length > 32) copy_wide(to + 32, from + 32, length - 32);
}

}  // namespace

bool decode_runs() {
    Run r;
    if (!begin_run(r, SYMBOLS_PER_ITERATION, 2, OUT_LIMIT)) return false;
    const unsigned char* in = r.in;
    const unsigned char* const last_start = r.last_start;
    unsigned char* out = r.out;
    unsigned char* const out_stop = r.out_stop;
    std::uint64_t bits = r.bits;
    unsigned valid = r.valid;
    unsigned symbols_left = r.symbols_left;
    auto refill = [&] {
        bits |= load_big_endian64(in) >> (valid & 63);
        in += (~valid & 63) >> 3;
        valid |= 56;
    };
    auto consume = [&](unsigned count) {
        bits <<= count & 63;
        valid -= count;
    };
    auto look_up = [&] { return litlen_entries[bits >> (64 - LITLEN_TABLE_BITS)]; };
    auto literal_step = [&](std::uint32_t entry) {
        consume(entry);
        put_literals(out, entry);
        symbols_left -= (entry >> 8) & 3;
    };

    // The first refill moves `in` on: the first iteration, with its own two
    // refills, must start from where it stands then, as every later one does.
    refill();
    std::uint32_t entry = look_up();
    if (in <= last_start) do {
        // At least 56 valid bits; `entry` belongs to the top of them.
        if ((entry & LITERAL) != 0) {
            literal_step(entry);
            entry = look_up();
            if ((entry & LITERAL) != 0) {
                literal_step(entry);
                entry = look_up();
                if ((entry & LITERAL) != 0) {
                    literal_step(entry);
                    entry = look_up();
                    refill();
                    continue;
                }
            }
        }
        if ((entry & TREE) != 0) {
            int s = walk_code_tree((entry >> 8) & 0x3FF, static_cast<unsigned>(bits >> 48), LITLEN_TABLE_BITS,
                              LITLEN_SYMBOLS);
            if (s < 0) break;  // nothing consumed: the plain path reports it
            if (s < static_cast<int>(FIRST_MATCH_SYMBOL)) {
                consume(litlen_lengths[s]);
                *out++ = static_cast<unsigned char>(s);
                --symbols_left;
                refill();
                entry = look_up();
                continue;
            }
            entry = static_cast<unsigned>(s) << SYMBOL_SHIFT | litlen_lengths[s];
        }

        // A match.
        const std::uint64_t before = bits;
        consume(entry);
        --symbols_left;
        const unsigned length = (entry >> SYMBOL_SHIFT) - FIRST_MATCH_SYMBOL + MIN_MATCH_LENGTH;
        unsigned distance;
        if ((entry & COMBINED) != 0) {
            distance = combined_distance(entry, before);
            refill();
        } else {
            refill();
            std::uint32_t d = distance_entries[bits >> (64 - SMALL_TABLE_BITS)];
            if ((d & DISTANCE_TREE) != 0) {
                int p = walk_code_tree(d >> 16, static_cast<unsigned>(bits >> 48), SMALL_TABLE_BITS, DISTANCE_SYMBOLS);
                if (p < 0) {
                    r.distance_to_plain = true;
                    r.plain_length = length;
                    break;
                }
                d = distance_class_entry(static_cast<unsigned>(p)) | small_lengths[p];
            }
            unsigned code_length = d & LENGTH_MASK;
            unsigned extra = (d >> 8) & 0xF;
            distance = (d >> 16) + static_cast<unsigned>(((bits << code_length) >> 1) >> (63 - extra));
            consume(code_length + extra);
            refill();
        }
        // A source 16 to WINDOW_SIZE bytes back, in this round or the
        // previous one.
        if (distance - 15 <= WINDOW_SIZE - 16) {
            copy_long(out, out - distance - 1, length);
            out += length;
        } else if (distance < WINDOW_SIZE) {
            copy_near(out, out - distance - 1, length, distance + 1);
            out += length;
        } else {
            // The plain copy, after the loop, so that no call inside it
            // pushes the loop's state out of the registers.
            r.plain_length = length;
            r.plain_distance = distance;
            break;
        }
        entry = look_up();
    } while (out < out_stop && symbols_left >= SYMBOLS_PER_ITERATION && in <= last_start);
    r.in = in;
    r.out = out;
    r.bits = bits;
    r.valid = valid;
    r.symbols_left = symbols_left;
    return end_run(r);
}

}  // namespace fast
