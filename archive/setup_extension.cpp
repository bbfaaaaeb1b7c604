#include "archive/setup_extension.h"

#include "archive/archive_file.h"
#include "archive/header.h"
#include "zuk/format/crc32.h"

SetupCommand current_setup;
bool current_setup_valid = false;

namespace {

// current_setup points into it for the whole run.
unsigned char setup_buffer[SETUP_COMMAND_MAX_SIZE];

}  // namespace

void forget_setup_command() { current_setup_valid = false; }

bool take_setup_command(std::uint16_t size) {
    if (current_setup_valid || size < SETUP_COMMAND_FIXED_SIZE) return false;
    // A short read leaves the stream at the end of the file, where the
    // trailer's read ends the run as the header after a skip would.
    std::size_t got = stream_read(archive_file, setup_buffer, size);
    std::uint32_t trailer = read_dword();
    if (got == size)
        current_setup_valid = parse_setup_command(setup_buffer, size, trailer,
                                                  zuk::format::crc32(setup_buffer, size), &current_setup);
    return true;
}
