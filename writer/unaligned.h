// Loads of a few bytes from any address, as one number in the machine's
// byte order (the match finders compare and hash bytes this way).
#pragma once

#include <cstdint>
#include <cstring>

namespace zuk::detail {

inline std::uint32_t load_u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t load_u64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace zuk::detail
