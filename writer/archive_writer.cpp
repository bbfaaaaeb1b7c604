// The writing side of the format beside the header encoder: defaults of a
// new header, the garbling of data, the MZ stub.
#include "writer/archive_writer.h"

#include <utility>

#include "zuk/format/container.h"
#include "zuk/format/crc32.h"
#include "zuk/format/dos_time.h"
#include "zuk/format/garble.h"
#include "zuk/format/layout.h"

namespace zuk {

// The format's CRC: the module checks with the same definition.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t preset) {
    return format::crc_update(preset, data, n) ^ format::CRC_PRESET;
}

std::uint16_t default_file_spec_position(const std::string& name) {
    const auto last = name.find_last_of("\\/");
    return last == std::string::npos ? 0 : static_cast<std::uint16_t>(last + 1);
}

format::HeldHeader new_header(std::string name) {
    format::HeldHeader h;
    h.first_header_size = format::STANDARD_FIRST_HEADER_SIZE;
    h.archiver_version = 11;
    h.min_version = 1;
    h.file_mode = format::ATTR_ARCHIVE;
    h.file_spec_position = default_file_spec_position(name);
    h.name = std::move(name);
    return h;
}

void garble(Bytes& data, const std::string& password, std::uint8_t modifier) {
    format::garble(data.data(), data.size(), password, modifier);
}

Bytes mz_stub(std::uint32_t image_end, std::uint8_t fill) {
    // At least the signature and the two words, even for a shorter image.
    Bytes stub(image_end < 6 ? 6 : image_end, fill);
    const auto [last_page, pages] = format::mz_words(image_end);
    stub[0] = 'M';
    stub[1] = 'Z';
    stub[2] = static_cast<std::uint8_t>(last_page & 0xFF);
    stub[3] = static_cast<std::uint8_t>(last_page >> 8);
    stub[4] = static_cast<std::uint8_t>(pages & 0xFF);
    stub[5] = static_cast<std::uint8_t>(pages >> 8);
    return stub;
}

}  // namespace zuk
