// The module's CRC register.  The table is the format's; `crc_block` hands
// longer blocks to the folding form where the processor has it, chosen once
// when the table is made.
#include "archive/crc32.h"

#include <algorithm>

std::uint32_t crc_table[256];
std::uint32_t crc_register;

// Below this many bytes the folding form's set-up costs more than it saves.
constexpr std::size_t FOLDING_MIN_BYTES = 64;

static bool use_folding = false;

void make_crc_table() {
    std::copy(zuk::format::crc_table.begin(), zuk::format::crc_table.end(), crc_table);
    use_folding = zuk::format::crc_folding_supported();
}

void crc_block(const unsigned char* data, std::uint16_t count) {
    crc_register = use_folding && count >= FOLDING_MIN_BYTES
                       ? zuk::format::crc_update_folding(crc_register, data, count)
                       : zuk::format::crc_update_table(crc_register, data, count);
}
