// Writes ZUK archives byte for byte in the layout the module reads.  Every
// computed field (sizes, CRCs, name offsets) can be overridden, so the same
// code writes intact archives for the packing tool and damaged ones for tests.
#include "writer/archive_writer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "zuk/format/container.h"
#include "zuk/format/crc32.h"
#include "zuk/format/dos_time.h"
#include "zuk/format/garble.h"
#include "zuk/format/layout.h"

namespace zuk {

namespace {

void put_u8(Bytes& out, std::uint32_t v) { out.push_back(static_cast<std::uint8_t>(v)); }

void put_u16(Bytes& out, std::uint32_t v) {
    put_u8(out, v & 0xFF);
    put_u8(out, (v >> 8) & 0xFF);
}

void put_u32(Bytes& out, std::uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The offset of the file name within a stored path: just after the last
// separator of either kind, 0 when there is none.
std::uint16_t default_file_spec_position(const std::string& name) {
    const auto last = name.find_last_of("\\/");
    return last == std::string::npos ? 0 : static_cast<std::uint16_t>(last + 1);
}

}  // namespace

// The format's CRC: the module checks with the same definition.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t preset) {
    return format::crc_update(preset, data, n) ^ format::CRC_PRESET;
}

Bytes encode_header(const HeaderFields& h, std::uint32_t compressed_size, std::uint32_t original_size,
                    std::uint32_t file_crc) {
    // The fixed part: the 28 bytes of fields, then host data up to
    // first_header_size.  A first_header_size below 28 cuts the fields short,
    // which is how a test writes a header whose name overlaps its fields.
    Bytes basic;
    put_u8(basic, h.first_header_size);
    put_u8(basic, h.archiver_version);
    put_u8(basic, h.min_version);
    put_u8(basic, h.host_os);
    put_u8(basic, h.flags);
    put_u8(basic, h.method);
    put_u8(basic, h.file_type);
    put_u8(basic, h.garble_modifier);
    put_u32(basic, h.timestamp);
    put_u32(basic, compressed_size);
    put_u32(basic, original_size);
    put_u32(basic, file_crc);
    put_u16(basic, h.file_spec_position.value_or(default_file_spec_position(h.name)));
    put_u16(basic, h.file_mode);
    const std::size_t fixed = h.first_header_size;
    for (std::size_t i = 0; basic.size() < fixed; ++i)
        basic.push_back(i < h.host_data.size() ? h.host_data[i] : 0);
    basic.resize(fixed);

    // The two texts, each ended by a NUL.
    basic.insert(basic.end(), h.name.begin(), h.name.end());
    basic.push_back(0);
    basic.insert(basic.end(), h.comment.begin(), h.comment.end());
    basic.push_back(0);

    Bytes out;
    put_u16(out, format::HEADER_ID);
    put_u16(out, h.basic_header_size.value_or(static_cast<std::uint16_t>(basic.size())));
    append(out, basic);
    put_u32(out, h.header_crc.value_or(crc32(basic)));

    // Extended headers: size, data, a 4-byte trailer (the module skips it; we
    // write the CRC-32 of the data), then a size of 0 ends the list.
    for (const Bytes& ext : h.extended_headers) {
        put_u16(out, static_cast<std::uint32_t>(ext.size()));
        append(out, ext);
        put_u32(out, crc32(ext));
    }
    put_u16(out, 0);
    return out;
}

void garble(Bytes& data, const std::string& password, std::uint8_t modifier) {
    format::garble(data.data(), data.size(), password, modifier);
}

Bytes entry_data(const Entry& e) {
    if (e.raw_data) return *e.raw_data;
    Bytes data = e.header.method == 0 ? e.content : encode(e.content, e.encoder);
    garble(data, e.password, e.header.garble_modifier);
    return data;
}

Bytes archive_bytes(const Archive& a) {
    Bytes out;

    HeaderFields main = a.main;
    if (!a.main_type_override) main.file_type = format::TYPE_MAIN_HEADER;
    append(out, encode_header(main, main.compressed_size.value_or(0), main.original_size.value_or(0),
                              main.file_crc.value_or(0)));

    for (const Entry& e : a.entries) {
        const Bytes data = entry_data(e);
        HeaderFields h = e.header;
        if (!e.password.empty()) h.flags |= format::FLAG_GARBLED;
        const std::uint32_t compressed = h.compressed_size.value_or(static_cast<std::uint32_t>(data.size()));
        const std::uint32_t original = h.original_size.value_or(static_cast<std::uint32_t>(e.content.size()));
        const std::uint32_t crc = h.file_crc.value_or(crc32(e.content));
        append(out, encode_header(h, compressed, original, crc));
        append(out, data);
    }

    if (a.end_marker) {
        put_u16(out, format::HEADER_ID);
        put_u16(out, 0);
    }
    return out;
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

std::uint32_t dos_timestamp(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                            unsigned second) {
    return format::dos_time_stamp({static_cast<int>(year), month, day, hour, minute, second});
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return data;
}

void write_file(const std::string& path, const Bytes& data, bool executable) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot create " + path);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    if (executable) {
        namespace fs = std::filesystem;
        fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
    }
}

}  // namespace zuk
