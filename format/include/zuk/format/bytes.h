// Numbers in bytes at any address: the format's little-endian fields, and
// the machine-order and big-endian loads of the fast paths.  Header-only,
// so the module's static build takes them as it takes the rest of the core.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zuk::format {

// The little-endian number in the `bytes` bytes at p (at most 8).
constexpr std::uint64_t get_le(const unsigned char* p, unsigned bytes) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}
constexpr std::uint16_t get_le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
constexpr std::uint32_t get_le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
constexpr std::uint64_t get_le64(const unsigned char* p) { return get_le(p, 8); }

// `v` as a little-endian number in the `bytes` bytes at p.
constexpr void put_le(unsigned char* p, std::uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The bytes at p as one number in the machine's byte order (for comparing
// and hashing runs of bytes).
inline std::uint32_t load_u32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline std::uint64_t load_u64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The eight bytes at p as a big-endian number: the first byte in the top
// bits (the bit input's order for a wide refill).
inline std::uint64_t load_big_endian64(const unsigned char* p) {
    std::uint64_t v = load_u64(p);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

}  // namespace zuk::format
