// Loads of a few bytes from any address, as one number in the machine's
// byte order (the match finders compare and hash bytes this way), and the
// match finders' measure of how far two runs of bytes agree.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "zuk/format/bytes.h"

namespace zuk::detail {

using zuk::format::load_u32;
using zuk::format::load_u64;

// The three bytes at p as one number, the same on every byte order.
inline std::uint32_t three_bytes(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

// How far the bytes at a and b agree, from `from` (where they are known to
// agree) up to `limit`, eight at a time; nothing past `limit` is read.
inline unsigned common_length(const std::uint8_t* a, const std::uint8_t* b, unsigned from, unsigned limit) {
    unsigned n = from;
    while (n + 8 <= limit) {
        const std::uint64_t x = load_u64(a + n) ^ load_u64(b + n);
        if (x != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return n + (static_cast<unsigned>(std::countr_zero(x)) >> 3);
            else return n + (static_cast<unsigned>(std::countl_zero(x)) >> 3);
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

}  // namespace zuk::detail
