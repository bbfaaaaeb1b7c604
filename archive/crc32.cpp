// CRC-32, table-driven, with a faster form where the processor allows.
//
// `crc_table` is the classic 256-entry table and the definition of the
// checksum: feeding byte b is r = (r >> 8) ^ crc_table[(r ^ b) & 0xFF].  The
// table form below gets the same result four bytes at a time ("slicing by
// four") from three further tables derived from it: slice_table[k][i] is the
// effect of byte i followed by k zero bytes.
//
// Every decoded byte passes through here, so on processors with carry-less
// multiplication `crc_block` hands longer blocks to the folding form
// (crc32_folding.cpp), which is several times faster; the choice is made once,
// when the table is built.
#include "archive/crc32.h"

std::uint32_t crc_table[256];
std::uint32_t crc_register;

static std::uint32_t slice_table[4][256];

// Below this many bytes the folding form's set-up costs more than it saves.
constexpr std::size_t FOLDING_MIN_BYTES = 64;

static bool use_folding = false;

void make_crc_table() {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        crc_table[i] = r;
    }
    for (unsigned i = 0; i < 256; ++i) {
        slice_table[0][i] = crc_table[i];
        for (unsigned k = 1; k < 4; ++k) {
            std::uint32_t prev = slice_table[k - 1][i];
            slice_table[k][i] = (prev >> 8) ^ crc_table[prev & 0xFF];
        }
    }
    use_folding = crc_folding_supported();
}

std::uint32_t crc_update_table(std::uint32_t r, const unsigned char* data, std::size_t count) {
    std::size_t groups = count / 4u;
    for (std::size_t g = 0; g < groups; ++g, data += 4) {
        // The four bytes in memory order, least significant first.
        std::uint32_t word = static_cast<std::uint32_t>(data[0]) |
                             static_cast<std::uint32_t>(data[1]) << 8 |
                             static_cast<std::uint32_t>(data[2]) << 16 |
                             static_cast<std::uint32_t>(data[3]) << 24;
        r ^= word;
        r = slice_table[3][r & 0xFF] ^ slice_table[2][(r >> 8) & 0xFF] ^
            slice_table[1][(r >> 16) & 0xFF] ^ slice_table[0][r >> 24];
    }
    for (std::size_t i = 0; i < count % 4u; ++i) r = (r >> 8) ^ crc_table[(r ^ data[i]) & 0xFF];
    return r;
}

void crc_block(const unsigned char* data, std::uint16_t count) {
    crc_register = use_folding && count >= FOLDING_MIN_BYTES ? crc_update_folding(crc_register, data, count)
                                                             : crc_update_table(crc_register, data, count);
}
