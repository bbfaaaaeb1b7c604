// list_archive: lists the entries of a ZUK archive or self-extractor (name,
// original size, CRC-32), through the format core's public headers alone.
//
//     list_archive FILE
//
// The program reads the whole file into memory and leaves everything else
// to the library: where the archive begins (behind an ELF or MS-DOS image,
// or at once), each header from its bytes, and where the next one lies.  It
// does not decode or check the entries' data.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "zuk/format.h"

namespace format = zuk::format;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: list_archive FILE\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<std::uint8_t> bytes;
    if (file) bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (!file || file.bad()) {
        std::fprintf(stderr, "list_archive: %s: cannot be read\n", argv[1]);
        return 1;
    }

    std::span<const std::uint8_t> all(bytes);
    const format::ArchiveLocation where = format::locate_archive(format::bytes_source(all));
    if (where.stop != format::LocateStop::found) {
        std::fprintf(stderr, "list_archive: %s: no archive found\n", argv[1]);
        return 1;
    }

    // The main header, then one header per entry, each followed by its
    // entry's stored data, up to the end marker.
    std::uint64_t at = where.archive_start;
    bool main_header = true;
    unsigned entries = 0;
    for (;;) {
        const format::HeaderFrameResult frame = format::parse_header_frame(all.subspan(at));
        if (frame.fault != format::HeaderFault::none) {
            std::fprintf(stderr, "list_archive: %s: at byte %llu: %s\n", argv[1],
                         static_cast<unsigned long long>(at), format::header_fault_text(frame.fault));
            return 1;
        }
        if (frame.end_marker) break;
        const format::Header& h = frame.header;
        if (main_header) {
            std::printf("archive %.*s\n", static_cast<int>(h.name.size()), h.name.data());
            main_header = false;
            at += frame.length;
            continue;
        }
        std::printf("%10lu  %08lx  %.*s\n", static_cast<unsigned long>(h.original_size),
                    static_cast<unsigned long>(h.file_crc), static_cast<int>(h.name.size()), h.name.data());
        ++entries;
        at += frame.length + h.compressed_size;
        if (at > all.size()) {
            std::fprintf(stderr, "list_archive: %s: the last entry's data is cut short\n", argv[1]);
            return 1;
        }
    }
    std::printf("%u entries\n", entries);
    return 0;
}
