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
//     from the input at hand, instead of a call per byte;
//   - one table access gives a symbol with its code length, for most
//     matches the distance class and its extra bits as well, and in blocks
//     rich in literals often two literals at once (fast_tables.cpp);
//   - bytes move 16 or 32 at a time;
//   - on processors with BMI2 the loops run in a build that shifts by a
//     count in any register (fast_common.h);
//   - each block goes to the loop that suits it: where literals and short
//     matches alternate, one path serves both, with no branch on which one
//     came, a branch the processor cannot foretell (fast_alternating.cpp);
//     where literals come in runs or matches are long, short literal steps
//     and wide copies (fast_runs.cpp);
//   - a loop checks its bounds once per iteration and never meets an edge:
//     it stops short of the end of the stream's buffer and of the entry's
//     bytes, of the block and of the entry, and hands those, and any symbol
//     that must be reported as bad data, to the plain path;
//   - nor does it meet the window's end: the symbol that fills the window
//     runs on into the room behind it (WINDOW_OVERRUN), the loop stops
//     after it, and the window decoder flushes the window and moves those
//     bytes to its start, as the ring would have them.
//
// The exact position.  The plain bit input takes a byte only when more bits
// are asked for than it holds, and it always holds the next 16: after C bits
// have been consumed it has taken exactly ceil((C + 16) / 8) bytes and holds
// 16 + h bits, h = 0 to 7.  The 64-bit buffer reads further ahead but counts
// its valid bits; on leaving it hands the whole bytes beyond those 16 + h
// bits back to the stream, which then stands where the plain bit input would
// have left it.
//
// Writing past the output.  Steps write more bytes than they make and move
// the output position by what they make, so up to 31 bytes ahead of the
// output position hold scraps.  In a single ring of exactly the largest
// distance plus one those positions would hold the oldest bytes, which
// matches of the largest distances still read; but each round of the window
// has a place of its own on a tape (decoder_core.h), the previous round right
// before it, and ahead of the output lies only what no match reaches any
// more.  On the tape every source is simply distance + 1 bytes back.
#include "format/internal/cpu_features.h"
#include "format/internal/fast_common.h"

namespace zuk::format {
namespace fast {

// For offsets 1 to 7 the match repeats its first `offset` bytes: they are
// laid out as 16 bytes of that period and written at steps of the largest
// multiple of the period that fits in 16.
constexpr unsigned char PATTERN_STEP[8] = {0, 16, 16, 15, 16, 15, 12, 14};

// Which of the first `offset` bytes each of the 16 holds: i % offset, looked
// up rather than divided for.
struct Repeat {
    unsigned char index[8][16];
    constexpr Repeat() : index() {
        for (unsigned offset = 1; offset < 8; ++offset)
            for (unsigned i = 0; i < 16; ++i) index[offset][i] = static_cast<unsigned char>(i % offset);
    }
};
constexpr Repeat REPEAT;

// From 8 back an 8-byte step reads only final bytes.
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
    for (unsigned i = 0; i < 16; ++i) pattern[i] = from[REPEAT.index[offset][i]];
    unsigned step = PATTERN_STEP[offset];
    do {
        std::memcpy(to, pattern, 16);
        to += step;
    } while (to < end);
}

}  // namespace fast

bool processor_has_bmi2() {
#if FAST_LOOPS_BMI2
    return cpu_has(CPU_BMI2);
#else
    return false;
#endif
}

bool DecoderCore::decode_fast() {
#if FAST_LOOPS_BMI2
    if (use_bmi2)
        return block_form == fast::Form::runs ? fast::decode_runs_bmi2(*this) : fast::decode_alternating_bmi2(*this);
#endif
    return block_form == fast::Form::runs ? fast::decode_runs(*this) : fast::decode_alternating(*this);
}

}  // namespace zuk::format
