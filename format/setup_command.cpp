/*
 * Writes and reads the record of a setup command: fixed fields, then the argument texts, then the
 * licence. The encoder and the parser apply the same rules to the flags, the argument count, the
 * program path and the licence. Parsing copies no text: its result points into the caller's bytes.
 */
#include "zuk/format/setup_command.h"

#include <cstring>

#include "zuk/format/bytes.h"

using zuk::format::get_le16;
using zuk::format::put_le;

namespace {

// The arguments block holds exactly `count` NUL-ended texts and nothing
// after the last NUL.
bool arguments_are_sound(const char* block, std::size_t size, unsigned count) {
    // A size of 0 must be refused before block[size - 1] is read. The closing NUL keeps the path
    // check's strlen inside the block.
    if (count == 0 || count > 255 || size == 0 || size > SETUP_ARGUMENTS_MAX || block[size - 1] != '\0') return false;
    unsigned found = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (block[i] == '\0') ++found;
    return found == count && setup_program_path_is_sound(setup_program_path(block));
}

}  // namespace

// Skips each leading "./" with the slashes after it, so ".//./bin/setup" gives "bin/setup". The
// result points into the argument. "./" alone gives an empty text, which the path check refuses.
const char* setup_program_path(const char* first_argument) {
    const char* p = first_argument;
    while (p[0] == '.' && p[1] == '/') {
        p += 2;
        while (*p == '/') ++p;
    }
    return p;
}

bool setup_program_path_is_sound(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length == 0 || length > SETUP_PROGRAM_MAX || path[0] == '/' || path[length - 1] == '/') return false;
    if (std::strchr(path, '\\') != nullptr) return false;
    const char* part = path;
    for (;;) {
        const char* end = std::strchr(part, '/');
        const std::size_t n = end ? static_cast<std::size_t>(end - part) : std::strlen(part);
        // An empty part comes from a doubled slash, as in "bin//setup". Only the exact names "."
        // and ".." are refused here; "..." passes.
        if (n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.')) return false;
        if (!end) return true;
        part = end + 1;
    }
}

std::size_t encode_setup_command(const char* const* arguments, unsigned count, const char* licence,
                                 std::size_t licence_length, std::uint8_t flags, unsigned char* out,
                                 std::size_t capacity) {
    // All checks come before the first write, so a refusal leaves `out` untouched.
    if (count == 0 || count > 255 || (flags & ~SETUP_FLAG_RUN_IN_TARGET) != 0) return 0;
    if (!setup_program_path_is_sound(setup_program_path(arguments[0]))) return 0;
    std::size_t argument_bytes = 0;
    // Each text counts with its NUL: "a" and "bc" take 2 + 3 = 5 bytes.
    for (unsigned i = 0; i < count; ++i) argument_bytes += std::strlen(arguments[i]) + 1;
    if (argument_bytes > SETUP_ARGUMENTS_MAX) return 0;
    if (licence_length != 0 && std::memchr(licence, 0, licence_length) != nullptr) return 0;
    const std::size_t size = SETUP_COMMAND_FIXED_SIZE + argument_bytes + licence_length;
    if (size > SETUP_COMMAND_MAX_SIZE || size > capacity) return 0;

    std::memcpy(out, SETUP_COMMAND_SIGNATURE, sizeof SETUP_COMMAND_SIGNATURE);
    out[8] = SETUP_COMMAND_VERSION;
    out[9] = flags;
    out[10] = static_cast<unsigned char>(count);
    put_le(out + 11, argument_bytes, 2);
    put_le(out + 13, licence_length, 2);
    unsigned char* p = out + SETUP_COMMAND_FIXED_SIZE;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t n = std::strlen(arguments[i]) + 1;
        std::memcpy(p, arguments[i], n);
        p += n;
    }
    if (licence_length != 0) std::memcpy(p, licence, licence_length);
    return size;
}

bool parse_setup_command(const unsigned char* data, std::size_t size, std::uint32_t trailer,
                         std::uint32_t data_crc, SetupCommand* out) {
    if (size < SETUP_COMMAND_FIXED_SIZE || size > SETUP_COMMAND_MAX_SIZE) return false;
    if (std::memcmp(data, SETUP_COMMAND_SIGNATURE, sizeof SETUP_COMMAND_SIGNATURE) != 0) return false;
    if (data[8] != SETUP_COMMAND_VERSION || trailer != data_crc) return false;
    const std::uint8_t flags = data[9];
    if ((flags & ~SETUP_FLAG_RUN_IN_TARGET) != 0) return false;
    const unsigned count = data[10];
    const std::size_t argument_bytes = get_le16(data + 11);
    const std::size_t licence_length = get_le16(data + 13);
    // The stored lengths must fill the record exactly, which also keeps the reads below inside
    // `data`.
    if (size != SETUP_COMMAND_FIXED_SIZE + argument_bytes + licence_length) return false;
    const char* arguments = reinterpret_cast<const char*>(data + SETUP_COMMAND_FIXED_SIZE);
    if (!arguments_are_sound(arguments, argument_bytes, count)) return false;
    const char* licence = arguments + argument_bytes;
    if (std::memchr(licence, 0, licence_length) != nullptr) return false;

    // Filled only once everything has passed. `data` must outlive the pointers set here, and the
    // licence has no closing NUL, so its length must go with it.
    out->flags = flags;
    out->argument_count = count;
    out->arguments = arguments;
    out->arguments_size = argument_bytes;
    out->licence = licence;
    out->licence_length = licence_length;
    return true;
}
