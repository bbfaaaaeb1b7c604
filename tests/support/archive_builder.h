// Builds whole archives for tests, with every field settable so that they
// can also be damaged ones: wrong CRCs, sizes that lie, extended headers of
// any content, data written verbatim.  The bytes come from the writer and
// the format core's header encoder; only what a test overrides differs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "writer/archive_writer.h"

namespace zuk {

// One header to build: the format's value as the writer starts it
// (new_header), with the fields a test may leave to be computed from the
// content, and overrides that damage the bytes.  The optionals and the host
// data stand in for the core's fields of the same names.
struct HeaderFields : format::HeldHeader {
    HeaderFields() : format::HeldHeader(new_header()) {}

    std::optional<std::uint32_t> compressed_size;  // default: the data's length
    std::optional<std::uint32_t> original_size;    // default: the content's length
    std::optional<std::uint32_t> file_crc;         // default: CRC-32 of the content
    std::optional<std::uint16_t> file_spec_position;  // default: after the last "\\" or "/"
    Bytes host_data;  // bytes from offset 28 up to first_header_size; padded with 0
    std::vector<Bytes> extended_headers;  // each written as size, data, 4-byte trailer
    std::optional<std::uint32_t> header_crc;  // default: the correct CRC
    std::optional<std::uint16_t> basic_header_size;  // default: the real size
};

// A file entry: header fields plus its content.
struct Entry {
    HeaderFields header;
    Bytes content;                 // the file's bytes before compression
    std::string password;          // non-empty: data garbled, FLAG_GARBLED set
    EncoderOptions encoder;        // used when header.method != 0
    std::optional<Bytes> raw_data; // written verbatim as the entry's data (not encoded, not garbled)
};

// The bytes of one header (id through the extended headers' closing 0).
Bytes encode_header(const HeaderFields& h, std::uint32_t compressed_size, std::uint32_t original_size,
                    std::uint32_t file_crc);

// The entry's data as stored (encoded or copied, then garbled).
Bytes entry_data(const Entry& e);

// A whole archive: main header, entries, end marker.
struct Archive {
    HeaderFields main;  // file_type 2 is set by archive_bytes unless main_type_override
    std::vector<Entry> entries;
    bool end_marker = true;
    bool main_type_override = false;  // keep main.file_type as given
};
Bytes archive_bytes(const Archive& a);

// Packs a DOS time stamp (local time fields).
std::uint32_t dos_timestamp(unsigned year, unsigned month, unsigned day, unsigned hour,
                            unsigned minute, unsigned second);

// Helpers for files on disk.
// The data of a large-size extension with these true sizes and CRC-32
// (zuk/format/large_size.h).
Bytes large_extension(std::uint64_t original, std::uint64_t compressed, std::uint32_t crc);

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data, bool executable = false);

}  // namespace zuk
