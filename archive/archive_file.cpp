// Byte readers over the archive stream.  Every structured read of the
// archive (ids, sizes, CRCs, headers) goes through these, so a file that ends
// early always gives the same message.
#include "archive/archive_file.h"

#include "archive/crc32.h"
#include "state/run_state.h"

InputStream archive_file;
unsigned char archive_buffer[ARCHIVE_BUFFER_SIZE];

unsigned read_byte() {
    int c = stream_getc(archive_file);
    if (c < 0) fatal_error("Can't read file!  Damaged file?");
    return static_cast<unsigned>(c);
}

std::uint16_t read_word() {
    unsigned low = read_byte();
    unsigned high = read_byte();
    return static_cast<std::uint16_t>(low | high << 8);
}

std::uint32_t read_dword() {
    std::uint32_t low = read_word();
    std::uint32_t high = read_word();
    return low | high << 16;
}

std::uint16_t read_block_crc(unsigned char* buffer, std::uint16_t count) {
    auto n = static_cast<std::uint16_t>(stream_read(archive_file, buffer, count));
    crc_block(buffer, n);
    return n;
}
