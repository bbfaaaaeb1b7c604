// Garbling, the format's password protection of an entry's data: byte n of
// the stored data is the plain byte XOR (modifier + password byte n mod L),
// mod 256, with the entry's garble modifier from its header and the
// password of L bytes repeating from its start.  No key is stored; only the
// user's password undoes it.  The rule is its own inverse, so the same
// functions garble and ungarble.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zuk::format {

// The byte a data byte is XORed with, for the password byte at its place.
constexpr unsigned char garble_key(std::uint8_t modifier, unsigned char password_byte) {
    return static_cast<unsigned char>(modifier + password_byte);
}

// Garbles (or ungarbles) `size` bytes of an entry's data that begin at byte
// `position` of it.  An empty password leaves the bytes as they are.
void garble(unsigned char* data, std::size_t size, std::string_view password, std::uint8_t modifier,
            std::uint64_t position = 0);

}  // namespace zuk::format
