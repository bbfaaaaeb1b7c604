// CRC-32 by folding with carry-less multiplication (x86 PCLMULQDQ).
//
// A CRC is the remainder of the message, as a polynomial over GF(2), modulo
// the generator P.  Instead of dividing byte by byte, the folding form keeps
// four 128-bit pieces of the message in flight; every step multiplies each
// piece by the power of x that moves it 512 bits further along (modulo P) and
// adds the next 64 bytes to it.  At the end the four pieces are folded into
// one, the 128 bits into 64, and a Barrett reduction gives the 32-bit
// remainder.  The checksum is bit-reflected (least significant bit first), so
// the constants are reflected too; each is x^n mod P, reflected and shifted
// left by one bit, for the n given beside it.  The result equals the table
// form's for every input; the table form handles what is left over after the
// last whole 16 bytes.
//
// Two widths: 128-bit pieces with PCLMULQDQ, and, where the processor has
// VPCLMULQDQ and AVX2, 256-bit pieces that move twice the bytes per
// multiplication.  Each function is compiled for its instruction set alone
// and only called after the processor has been asked whether it has it.
#include "zuk/format/crc32.h"

#include "format/internal/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace {

// Fold distances for the pieces, as (low, high) 64-bit halves of a vector.
constexpr long long FOLD_1024_LOW = 0x1e88ef372;   // x^(8*128+32) mod P
constexpr long long FOLD_1024_HIGH = 0x14a7fe880;  // x^(8*128-32) mod P
constexpr long long FOLD_512_LOW = 0x154442bd4;    // x^(4*128+32) mod P
constexpr long long FOLD_512_HIGH = 0x1c6e41596;   // x^(4*128-32) mod P
constexpr long long FOLD_256_LOW = 0xf1da05aa;     // x^(2*128+32) mod P
constexpr long long FOLD_256_HIGH = 0x15a546366;   // x^(2*128-32) mod P
constexpr long long FOLD_128_LOW = 0x1751997d0;    // x^(128+32) mod P
constexpr long long FOLD_128_HIGH = 0xccaa009e;    // x^(128-32) mod P
constexpr long long FOLD_64 = 0x163cd6124;         // x^64 mod P
constexpr long long REFLECTED_P = 0x1db710641;     // P itself, reflected (33 bits)
constexpr long long BARRETT_MU = 0x1f7011641;      // floor(x^64 / P), reflected (33 bits)

#define CRC_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))
#define CRC_WIDE_FOLDING_TARGET __attribute__((target("pclmul,sse4.1,avx2,vpclmulqdq")))

CRC_FOLDING_TARGET inline __m128i fold(__m128i piece, __m128i constants, __m128i next) {
    __m128i low = _mm_clmulepi64_si128(piece, constants, 0x00);
    __m128i high = _mm_clmulepi64_si128(piece, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

CRC_FOLDING_TARGET inline __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds the remaining whole 16-byte pieces into `x0`, then reduces its 128
// bits to the 32-bit remainder.
CRC_FOLDING_TARGET std::uint32_t finish(__m128i x0, const unsigned char* p, std::size_t count) {
    const __m128i by128 = _mm_set_epi64x(FOLD_128_HIGH, FOLD_128_LOW);
    for (; count >= 16; count -= 16, p += 16) x0 = fold(x0, by128, load(p));

    // 128 bits to 64: the low half moves by 64 bits onto the high half.
    const __m128i low32_of_each_half = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i t = _mm_clmulepi64_si128(x0, by128, 0x10);
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
    // 64 bits to 32 + 32, the lower 32 moving by x^64.
    t = _mm_srli_si128(x0, 4);
    x0 = _mm_clmulepi64_si128(_mm_and_si128(x0, low32_of_each_half), _mm_cvtsi64_si128(FOLD_64), 0x00);
    x0 = _mm_xor_si128(x0, t);
    // Barrett reduction: quotient estimate with mu, then subtract its multiple of P.
    const __m128i barrett = _mm_set_epi64x(BARRETT_MU, REFLECTED_P);
    t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32_of_each_half), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32_of_each_half), barrett, 0x00);
    x0 = _mm_xor_si128(x0, t);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x0, 1));
}

// Four 128-bit pieces, 64 bytes per step; `count` is a multiple of 16 and at
// least 64.
CRC_FOLDING_TARGET std::uint32_t fold_blocks(std::uint32_t r, const unsigned char* p, std::size_t count) {
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(r)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    count -= 64;

    const __m128i by512 = _mm_set_epi64x(FOLD_512_HIGH, FOLD_512_LOW);
    for (; count >= 64; count -= 64, p += 64) {
        x0 = fold(x0, by512, load(p));
        x1 = fold(x1, by512, load(p + 16));
        x2 = fold(x2, by512, load(p + 32));
        x3 = fold(x3, by512, load(p + 48));
    }

    const __m128i by128 = _mm_set_epi64x(FOLD_128_HIGH, FOLD_128_LOW);
    x0 = fold(x0, by128, x1);
    x0 = fold(x0, by128, x2);
    x0 = fold(x0, by128, x3);
    return finish(x0, p, count);
}

CRC_WIDE_FOLDING_TARGET inline __m256i fold_wide(__m256i piece, __m256i constants, __m256i next) {
    __m256i low = _mm256_clmulepi64_epi128(piece, constants, 0x00);
    __m256i high = _mm256_clmulepi64_epi128(piece, constants, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

CRC_WIDE_FOLDING_TARGET inline __m256i load_wide(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The same with four 256-bit pieces, 128 bytes per step; `count` is a
// multiple of 16 and at least 128.
CRC_WIDE_FOLDING_TARGET std::uint32_t fold_blocks_wide(std::uint32_t r, const unsigned char* p, std::size_t count) {
    __m256i x0 = _mm256_xor_si256(load_wide(p), _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(r))));
    __m256i x1 = load_wide(p + 32);
    __m256i x2 = load_wide(p + 64);
    __m256i x3 = load_wide(p + 96);
    p += 128;
    count -= 128;

    const __m256i by1024 = _mm256_set_epi64x(FOLD_1024_HIGH, FOLD_1024_LOW, FOLD_1024_HIGH, FOLD_1024_LOW);
    for (; count >= 128; count -= 128, p += 128) {
        x0 = fold_wide(x0, by1024, load_wide(p));
        x1 = fold_wide(x1, by1024, load_wide(p + 32));
        x2 = fold_wide(x2, by1024, load_wide(p + 64));
        x3 = fold_wide(x3, by1024, load_wide(p + 96));
    }

    const __m256i by256 = _mm256_set_epi64x(FOLD_256_HIGH, FOLD_256_LOW, FOLD_256_HIGH, FOLD_256_LOW);
    x0 = fold_wide(x0, by256, x1);
    x0 = fold_wide(x0, by256, x2);
    x0 = fold_wide(x0, by256, x3);
    const __m128i by128 = _mm_set_epi64x(FOLD_128_HIGH, FOLD_128_LOW);
    __m128i x = fold(_mm256_castsi256_si128(x0), by128, _mm256_extracti128_si256(x0, 1));
    return finish(x, p, count);
}

enum class Width { none, narrow, wide };

Width folding_width() {
    static const Width width = [] {
        using namespace zuk::format;
        if (!cpu_has(CPU_PCLMULQDQ | CPU_SSE4_1)) return Width::none;
        if (cpu_has(CPU_AVX2 | CPU_VPCLMULQDQ)) return Width::wide;
        return Width::narrow;
    }();
    return width;
}

}  // namespace

namespace zuk::format {

bool crc_folding_supported() { return folding_width() != Width::none; }

std::uint32_t crc_update_folding(std::uint32_t r, const unsigned char* data, std::size_t count) {
    Width width = folding_width();
    if (count < 64 || width == Width::none) return crc_update_table(r, data, count);
    std::size_t folded = count & ~static_cast<std::size_t>(15);
    r = width == Width::wide && folded >= 256 ? fold_blocks_wide(r, data, folded) : fold_blocks(r, data, folded);
    return crc_update_table(r, data + folded, count - folded);
}

}  // namespace zuk::format

#else

namespace zuk::format {

bool crc_folding_supported() { return false; }

std::uint32_t crc_update_folding(std::uint32_t r, const unsigned char* data, std::size_t count) {
    return crc_update_table(r, data, count);
}

}  // namespace zuk::format

#endif
