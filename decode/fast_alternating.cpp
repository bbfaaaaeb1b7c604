// The fast path's loop for blocks where literals and short matches
// alternate, as in text: one path serves both, with no branch on which one
// came (a branch the processor cannot foretell there).  A literal is a match
// of length 1 whose source is its row of literal bytes; every step moves 16
// bytes and advances by the symbol's length.
#include "decode/fast_common.h"

namespace fast {
namespace {

// Bytes a step may write past the output position.
constexpr unsigned SLACK = 16;

// The loop decodes a symbol while the output position lies inside the
// window; the symbol that fills it may run on into the room behind it, and
// the loop stops there.
constexpr unsigned OUT_LIMIT = WINDOW_SIZE - 1;
static_assert(OUT_LIMIT + MAX_MATCH_LENGTH + SLACK <= WINDOW_SIZE + WINDOW_OVERRUN, "the last match fits behind");

// A symbol takes at most 16 bits and its distance 16 + 15; with a refill
// between the two, at least 16 bits stay valid for the next table access and
// for the end of the run.
static_assert(56 - MAX_CODE_LENGTH >= MAX_CODE_LENGTH + 15, "a distance fits behind its length symbol");
static_assert(56 - (MAX_CODE_LENGTH + 15) >= MAX_CODE_LENGTH, "the next symbol's bits are there after a match");

// The value, with what the compiler knows about it forgotten.
inline std::uintptr_t hidden(std::uintptr_t value) {
    asm("" : "+r"(value));
    return value;
}

// `a` where `mask` is all ones, `b` where it is zero.
inline const unsigned char* masked_choice(std::uintptr_t mask, const unsigned char* a, const unsigned char* b) {
    return reinterpret_cast<const unsigned char*>((reinterpret_cast<std::uintptr_t>(a) & mask) |
                                                  (reinterpret_cast<std::uintptr_t>(b) & ~mask));
}

// Literal bytes for the combined step: row s begins with byte s.
struct Identity {
    unsigned char bytes[256 + SLACK];
    constexpr Identity() : bytes() {
        for (unsigned i = 0; i < 256 + SLACK; ++i) bytes[i] = static_cast<unsigned char>(i);
    }
};
constexpr Identity literal_rows;

}  // namespace

bool decode_alternating() {
    Run r;
    if (!begin_run(r, 1, 2, OUT_LIMIT)) return false;
    const unsigned char* in = r.in;
    const unsigned char* const last_start = r.last_start;
    unsigned char* out = r.out;
    unsigned char* const out_stop = r.out_stop;
    std::uint64_t bits = r.bits;
    unsigned valid = r.valid;
    unsigned symbols_left = r.symbols_left;
    // One count stands for the block's symbols and the stream's bytes: the
    // steps that may go by before either runs out.  A step takes one symbol
    // and at most two refills of up to 7 bytes each.
    auto allowance = [&]() -> unsigned {
        if (in > last_start) return 0;
        std::size_t by_bytes = static_cast<std::size_t>(last_start - in) / 14 + 1;
        return by_bytes < symbols_left ? static_cast<unsigned>(by_bytes) : symbols_left;
    };
    unsigned budget = allowance();
    unsigned steps = budget;
    auto refill = [&] {
        bits |= load_big_endian64(in) >> (valid & 63);
        in += (~valid & 63) >> 3;
        valid |= 56;
    };

    refill();
    std::uint32_t entry = litlen_entries[bits >> (64 - LITLEN_TABLE_BITS)];
    for (;;) {
        // At least 56 valid bits; `entry` belongs to the top of them.
        unsigned length, distance;
        if ((entry & COMBINED) != 0) {
            // Literal or match, the same steps.
            const std::uint64_t before = bits;
            bits <<= entry & 63;
            valid -= entry;
            --steps;
            unsigned symbol = entry >> SYMBOL_SHIFT;
            distance = combined_distance(entry, before);
            // All ones for a match.  The compiler must not see through it:
            // it would split the step in two behind a branch on the symbol,
            // which the processor cannot foretell here.
            const std::uintptr_t match_mask = hidden(std::uintptr_t{0} - (symbol >= FIRST_MATCH_SYMBOL));
            length = 1 + (static_cast<unsigned>(match_mask) & (symbol - FIRST_MATCH_SYMBOL + MIN_MATCH_LENGTH - 1));
            // A source 16 to WINDOW_SIZE bytes back, in this round or the
            // previous one (a literal's is 17 back).
            if (distance - 15 <= WINDOW_SIZE - 16) {
                const unsigned char* from = out - distance - 1;
                // (Both pointers are made, so the literal's stays in its row
                // for a match's symbol too.)
                move<16>(out, masked_choice(match_mask, from, literal_rows.bytes + (symbol & 0xFF)));
                if (length > 16) copy_wide(out + 16, from + 16, length - 16);
                out += length;
            } else if (distance < WINDOW_SIZE) {
                copy_near(out, out - distance - 1, length, distance + 1);
                out += length;
            } else {
                r.plain_length = length;
                r.plain_distance = distance;
                break;
            }
            if (out >= out_stop) break;
            if (steps == 0) {
                symbols_left -= budget;
                budget = steps = allowance();
                if (steps == 0) break;
            }
            // At least 29 bits remain: the look-up does not wait for the refill.
            entry = litlen_entries[bits >> (64 - LITLEN_TABLE_BITS)];
            refill();
            continue;
        }

        if ((entry & TREE) != 0) {
            int s = walk_code_tree((entry >> 8) & 0x3FF, static_cast<unsigned>(bits >> 48), LITLEN_TABLE_BITS,
                              LITLEN_SYMBOLS);
            if (s < 0) break;  // nothing consumed: the plain path reports it
            entry = static_cast<unsigned>(s) << SYMBOL_SHIFT | litlen_lengths[s];
        }
        bits <<= entry & 63;
        valid -= entry;
        --steps;
        unsigned symbol = entry >> SYMBOL_SHIFT;
        if (symbol < FIRST_MATCH_SYMBOL) {
            *out++ = static_cast<unsigned char>(symbol);
        } else {
            length = symbol - FIRST_MATCH_SYMBOL + MIN_MATCH_LENGTH;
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
            // At least 40 bits remain, enough for the distance: its bits are
            // taken while the refill goes on beside them.
            std::uint64_t more = load_big_endian64(in) >> (valid & 63);
            in += (~valid & 63) >> 3;
            unsigned code_length = d & LENGTH_MASK;
            unsigned extra = (d >> 8) & 0xF;
            unsigned dist = (d >> 16) + static_cast<unsigned>(((bits << code_length) >> 1) >> (63 - extra));
            bits = (bits | more) << (code_length + extra);
            valid = (valid | 56) - (code_length + extra);
            if (dist < WINDOW_SIZE) {
                copy_match_bytes(out, out - dist - 1, length, dist + 1);
                out += length;
            } else {
                // The plain copy, after the loop, so that no call inside it
                // pushes the loop's state out of the registers.
                r.plain_length = length;
                r.plain_distance = dist;
                break;
            }
        }
        if (out >= out_stop) break;
        if (steps == 0) {
            symbols_left -= budget;
            budget = steps = allowance();
            if (steps == 0) break;
        }
        // At least 25 bits remain: again the look-up does not wait.
        entry = litlen_entries[bits >> (64 - LITLEN_TABLE_BITS)];
        refill();
    }
    r.in = in;
    r.out = out;
    r.bits = bits;
    r.valid = valid;
    r.symbols_left = symbols_left - (budget - steps);
    return end_run(r);
}

}  // namespace fast
