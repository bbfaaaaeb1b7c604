// A CRC is the message's remainder modulo the polynomial (with the register
// preset and final complement cancelling out between the two pieces), so
// appending B multiplies A's CRC by x^(8 * size_b) and adds B's.  The powers
// x^(2^k) are squared once into a table; polynomials are bit-reversed, as
// the CRC itself is, so x^0 is the top bit.
#include "zuk/format/crc32_combine.h"

#include <array>

#include "zuk/format/crc32.h"

namespace zuk::format {

namespace {

constexpr std::uint32_t POLYNOMIAL = zuk::format::CRC_POLYNOMIAL;

std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (a & bit) product ^= b;
        b = (b & 1) ? (b >> 1) ^ POLYNOMIAL : b >> 1;
    }
    return product;
}

// powers[k] = x^(2^k) modulo the polynomial.
const std::array<std::uint32_t, 64>& powers() {
    static const std::array<std::uint32_t, 64> table = [] {
        std::array<std::uint32_t, 64> t{};
        t[0] = 1u << 30;  // x^1
        for (std::size_t k = 1; k < t.size(); ++k) t[k] = multiply(t[k - 1], t[k - 1]);
        return t;
    }();
    return table;
}

}  // namespace

std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t size_b) {
    const std::array<std::uint32_t, 64>& p = powers();
    std::uint32_t shift = 1u << 31;  // x^0
    // x^(8 * size_b): the bits of size_b, three places up.
    for (std::size_t k = 3; size_b != 0 && k < p.size(); ++k, size_b >>= 1)
        if (size_b & 1) shift = multiply(p[k], shift);
    return multiply(shift, crc_a) ^ crc_b;
}

}  // namespace zuk::format
