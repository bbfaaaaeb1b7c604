// Both forms come from the archive layer's CRC, which keeps them as pure
// functions beside the module's running register.
#include "unpack/checksum.h"

#include "archive/crc32.h"

namespace unpack {

namespace {
bool use_folding = false;
constexpr std::size_t FOLDING_MIN_BYTES = 64;
}  // namespace

void init_checksum() {
    make_crc_table();
    use_folding = crc_folding_supported();
}

std::uint32_t crc_update(std::uint32_t r, const unsigned char* data, std::size_t count) {
    return use_folding && count >= FOLDING_MIN_BYTES ? crc_update_folding(r, data, count)
                                                     : crc_update_table(r, data, count);
}

}  // namespace unpack
