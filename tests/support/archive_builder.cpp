// Test archives: the format core encodes each header from the fields given,
// then the overrides a test asked for are put over its bytes.
#include "tests/support/archive_builder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "zuk/format/dos_time.h"
#include "zuk/format/header_encode.h"
#include "zuk/format/large_size.h"
#include "zuk/format/layout.h"

namespace zuk {

namespace {

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Stores the low 16 bits of v, low byte first, dropping anything above them: 0x1234 becomes 34 12.
// The bytes at `at` and `at + 1` must already exist, since nothing here grows the buffer.
void patch16(Bytes& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

}  // namespace

Bytes encode_header(const HeaderFields& f, std::uint32_t compressed_size, std::uint32_t original_size,
                    std::uint32_t file_crc) {
    format::Header h = f.view();
    h.compressed_size = compressed_size;
    h.original_size = original_size;
    h.file_crc = file_crc;
    h.file_spec_position = f.file_spec_position.value_or(default_file_spec_position(f.name));
    h.host_data = f.host_data;
    Bytes out = format::encode_header(h, f.extended_headers);
    // The basic header's CRC sits behind it: at 4 + its real size (which
    // the size field holds only in its low 16 bits).
    std::size_t extended = 2;
    // Works back from the end, because the size field can't hold a basic header over 65535 bytes.
    // Behind the basic header come its 4-byte CRC, each extended header's size, data and trailer,
    // and the closing 2-byte 0. With one 10-byte extended header, `extended` is 2 + 16 = 18, so 60
    // bytes in all leave 60 - 8 - 18 = 34 for the basic header.
    for (const Bytes& ext : f.extended_headers) extended += 2 + ext.size() + 4;
    const std::size_t basic = out.size() - 4 - 4 - extended;
    if (f.header_crc) {
        patch16(out, 4 + basic, *f.header_crc & 0xFFFF);
        patch16(out, 4 + basic + 2, *f.header_crc >> 16);
    }
    // Only the two size bytes change and no CRC is computed again, so the bytes behind them stay
    // as they were encoded.
    if (f.basic_header_size) patch16(out, 2, *f.basic_header_size);
    return out;
}

Bytes entry_data(const Entry& e) {
    // Returns before garbling, so raw data goes out as given even with a password, although
    // archive_bytes still sets the garbled flag for that entry.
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
        // The compressed size counts the bytes as stored, while the original size and the CRC come
        // from the plain content. This also holds with `raw_data`: a test that wants them to
        // describe the raw bytes must fill in `content` or set the fields.
        const std::uint32_t compressed = h.compressed_size.value_or(static_cast<std::uint32_t>(data.size()));
        const std::uint32_t original = h.original_size.value_or(static_cast<std::uint32_t>(e.content.size()));
        const std::uint32_t crc = h.file_crc.value_or(crc32(e.content));
        append(out, encode_header(h, compressed, original, crc));
        append(out, data);
    }

    if (a.end_marker) {
        // Laid out like the start of a header: two id bytes, then a basic header size of 0 with
        // nothing behind it.
        const Bytes end = {0x60, 0xEA, 0, 0};
        append(out, end);
    }
    return out;
}

std::uint32_t dos_timestamp(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                            unsigned second) {
    return format::dos_time_stamp({static_cast<int>(year), month, day, hour, minute, second});
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators stop at a read error just as they do at the end of the file, so only this
    // check tells a cut-off read from a short file. An empty file gives empty data.
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return data;
}

void write_file(const std::string& path, const Bytes& data, bool executable) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot create " + path);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // Closing flushes the stream's buffer, so a write that fails only then still sets the
        // state tested next.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    if (executable) {
        namespace fs = std::filesystem;
        fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
    }
}

Bytes large_extension(std::uint64_t original, std::uint64_t compressed, std::uint32_t crc) {
    // The encoder gets a bare pointer and can't grow the buffer, so room is made first and then
    // trimmed to the length it returns.
    Bytes data(LARGE_SIZE_DATA_SIZE);
    LargeSize s;
    s.original_size = original;
    s.compressed_size = compressed;
    s.file_crc = crc;
    data.resize(encode_large_size(s, data.data()));
    return data;
}

}  // namespace zuk
