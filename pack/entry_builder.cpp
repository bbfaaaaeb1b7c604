#include "pack/entry_builder.h"

#include <random>

#include "pack/messages.h"

namespace pack {

namespace {

constexpr std::uint8_t HOST_MSDOS = 0;
constexpr std::uint8_t FLAG_GARBLED = 0x01;
constexpr std::uint8_t METHOD_STORED = 0;
constexpr std::uint8_t METHOD_COMPRESSED = 1;
constexpr std::uint8_t TYPE_BINARY = 0;
constexpr std::uint8_t TYPE_TEXT = 1;
constexpr std::uint8_t TYPE_DIRECTORY = 3;
constexpr std::uint16_t ATTR_READ_ONLY = 0x01;
constexpr std::uint16_t ATTR_DIRECTORY = 0x10;
constexpr std::uint16_t ATTR_ARCHIVE = 0x20;

// A text file as MS-DOS programs read it in text mode: CR LF becomes LF.
void strip_carriage_returns(zuk::Bytes& data) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
        data[out++] = data[i];
    }
    data.resize(out);
}

// A fresh modifier per entry, so that two entries with the same start don't
// show the same garbled bytes.
std::uint8_t random_modifier() {
    static std::random_device device;
    return static_cast<std::uint8_t>(device());
}

}  // namespace

BuiltEntry build_entry(const SourceItem& item, const EntrySettings& settings) {
    zuk::HeaderFields h;
    h.host_os = HOST_MSDOS;
    h.timestamp = item.timestamp;
    h.name = item.stored_name;
    BuiltEntry built;

    if (item.is_directory) {
        // No data and no password: a directory can always be made.
        h.file_type = TYPE_DIRECTORY;
        h.file_mode = ATTR_DIRECTORY;
        built.header = zuk::encode_header(h, 0, 0, zuk::crc32(nullptr, 0));
        return built;
    }

    zuk::Bytes content = read_regular_file(item.disk_path, item.follow, MAX_ENTRY_SIZE);
    if (item.text) strip_carriage_returns(content);
    h.file_type = item.text ? TYPE_TEXT : TYPE_BINARY;
    // Read-only is the one attribute a Linux file carries over; directories
    // never get it (it would mean nothing to MS-DOS).
    h.file_mode = ATTR_ARCHIVE | (item.info.owner_writable ? 0 : ATTR_READ_ONLY);

    built.original_size = static_cast<std::uint32_t>(content.size());
    const std::uint32_t crc = zuk::crc32(content);
    h.method = METHOD_STORED;
    if (settings.level > 0 && !content.empty()) {
        zuk::EncoderOptions options;
        options.level = settings.level;
        zuk::Bytes encoded = zuk::encode(content, options);
        if (encoded.size() < content.size()) {
            h.method = METHOD_COMPRESSED;
            built.data = std::move(encoded);
        }
    }
    if (h.method == METHOD_STORED) built.data = std::move(content);

    if (!settings.password.empty()) {
        h.flags |= FLAG_GARBLED;
        h.garble_modifier = random_modifier();
        zuk::garble(built.data, settings.password, h.garble_modifier);
    }
    built.header =
        zuk::encode_header(h, static_cast<std::uint32_t>(built.data.size()), built.original_size, crc);
    return built;
}

}  // namespace pack
