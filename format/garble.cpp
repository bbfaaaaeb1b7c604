#include "zuk/format/garble.h"

namespace zuk::format {

void garble(unsigned char* data, std::size_t size, std::string_view password, std::uint8_t modifier,
            std::uint64_t position) {
    if (password.empty()) return;
    const std::size_t length = password.size();
    std::size_t k = static_cast<std::size_t>(position % length);
    for (std::size_t n = 0; n < size; ++n) {
        data[n] ^= garble_key(modifier, static_cast<unsigned char>(password[k]));
        if (++k == length) k = 0;
    }
}

}  // namespace zuk::format
