// CRC-32, table form.  It gets the value of the one-table definition four
// bytes at a time ("slicing by four") from three further tables derived
// from it: slice_table[k][i] is the effect of byte i followed by k zero
// bytes.  All tables are made at compile time.
#include "zuk/format/crc32.h"

namespace zuk::format {

namespace {

using SliceTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr SliceTables make_slice_tables() {
    SliceTables t{};
    t[0] = crc_table;
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned k = 1; k < 4; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr SliceTables slice_table = make_slice_tables();

// Below this many bytes the folding form's set-up costs more than it saves.
constexpr std::size_t FOLDING_MIN_BYTES = 64;

}  // namespace

std::uint32_t crc_update_table(std::uint32_t r, const unsigned char* data, std::size_t count) {
    std::size_t groups = count / 4u;
    for (std::size_t g = 0; g < groups; ++g, data += 4) {
        // The four bytes in memory order, least significant first.
        std::uint32_t word = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                             static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        r ^= word;
        r = slice_table[3][r & 0xFF] ^ slice_table[2][(r >> 8) & 0xFF] ^ slice_table[1][(r >> 16) & 0xFF] ^
            slice_table[0][r >> 24];
    }
    for (std::size_t i = 0; i < count % 4u; ++i) r = (r >> 8) ^ crc_table[(r ^ data[i]) & 0xFF];
    return r;
}

std::uint32_t crc_update(std::uint32_t r, const unsigned char* data, std::size_t count) {
    static const bool folding = crc_folding_supported();
    return folding && count >= FOLDING_MIN_BYTES ? crc_update_folding(r, data, count)
                                                 : crc_update_table(r, data, count);
}

}  // namespace zuk::format
