// The fast path's loop for blocks where literals and short matches
// alternate, as in text: one path serves both, with no branch on which one
// came (a branch the processor cannot foretell there).  A literal is a match
// of length 1 whose source is its row of literal bytes; every step moves 16
// bytes and advances by the symbol's length.
#include "format/internal/fast_common.h"

namespace zuk::format::fast {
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

// The loop is written once and built twice: for any processor and for those
// with BMI2 (see fast_common.h).
#define FAST_LOOP_TARGET
#define FAST_LOOP_NAME decode_alternating
#include "format/internal/fast_alternating_loop.inc"
#undef FAST_LOOP_TARGET
#undef FAST_LOOP_NAME

#if FAST_LOOPS_BMI2
#define FAST_LOOP_TARGET [[gnu::target("bmi2")]]
#define FAST_LOOP_NAME decode_alternating_bmi2
#include "format/internal/fast_alternating_loop.inc"
#undef FAST_LOOP_TARGET
#undef FAST_LOOP_NAME
#endif

}  // namespace zuk::format::fast
