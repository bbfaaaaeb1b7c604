// The fast path's loop for blocks with long runs of literals or long
// matches: a literal step stores one or two literals from a single table
// access, up to three steps go by before a refill, and a match copies 32
// bytes at once before it looks at its length.
#include "format/internal/fast_common.h"

namespace zuk::format::fast {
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

// The loop is written once and built twice: for any processor and for those
// with BMI2 (see fast_common.h).
#define FAST_LOOP_TARGET
#define FAST_LOOP_NAME decode_runs
#include "format/internal/fast_runs_loop.inc"
#undef FAST_LOOP_TARGET
#undef FAST_LOOP_NAME

#if FAST_LOOPS_BMI2
#define FAST_LOOP_TARGET [[gnu::target("bmi2")]]
#define FAST_LOOP_NAME decode_runs_bmi2
#include "format/internal/fast_runs_loop.inc"
#undef FAST_LOOP_TARGET
#undef FAST_LOOP_NAME
#endif

}  // namespace zuk::format::fast
