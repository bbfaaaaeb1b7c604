// Moving a run of bits to another bit position within its bytes: joining
// segments that end inside a byte, and reading one back from where it
// starts inside a byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zuk::detail {

// out[i] = in[i] << shift | in[i + 1] >> (8 - shift) for i < n - 1: the
// bits of in[0, n) moved `shift` (1..7) places towards the start, the last
// byte's low bits left out.  `out` may be `in`.  Eight bytes at a time,
// each word read before any of its bytes is written.
inline void shift_bytes_left(const std::uint8_t* in, std::size_t n, unsigned shift, std::uint8_t* out) {
    std::size_t i = 0;
    for (; i + 9 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + i, 8);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        word = word << shift | in[i + 8] >> (8 - shift);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        std::memcpy(out + i, &word, 8);
    }
    for (; i + 1 < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] << shift | in[i + 1] >> (8 - shift));
}

}  // namespace zuk::detail
