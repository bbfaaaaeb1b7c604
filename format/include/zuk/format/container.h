// Where the archive begins in a file: a bare archive, a self-extractor whose
// stub is an ELF executable, or one whose stub is an MS-DOS (MZ) image with
// the archive behind its load image.
//
// Behind an executable the first valid header is looked for from the end of
// the load image on, at positions below SCAN_LIMIT only; an image that ends
// at SCAN_LIMIT or later is not scanned, and the archive must start right at
// its end.  The load image ends
//   - for ELF, at the largest end of the ELF header, the program header
//     table, the contents of every program header and of every section that
//     takes room in the file (all but SHT_NOBITS), and the section header
//     table; a claim whose end overflows 64 bits adds nothing;
//   - for MZ, at (pages - 1) * 512 + the bytes in the last page, the words at
//     offsets 4 and 2, reckoned in 32 bits.  Anything that is neither a bare
//     archive nor ELF is taken as MZ.
//
// Nothing here reads a file: the bytes come through a callback, in the order
// they lie in a normal executable, so that a stream that can only go forward
// serves (ELF header, program headers, section headers, then the scan).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zuk::format {

enum class Container { bare, elf, mz };

// Reads `size` bytes at `position` of the file into `out`; false when they
// are not all there or could not be read.
struct ByteSource {
    bool (*read_at)(void* context, std::uint64_t position, unsigned char* out, std::size_t size) = nullptr;
    void* context = nullptr;
};

// The end of an ELF image (above).  False when a field could not be read.
bool elf_image_end(const ByteSource& source, std::uint64_t& end);

// The end of an MZ load image from the words at offsets 2 and 4.
constexpr std::uint32_t mz_image_end(std::uint32_t last_page_bytes, std::uint32_t pages) {
    return static_cast<std::uint32_t>((pages - 1u) * 512u + last_page_bytes);
}

// The words at offsets 2 and 4 of an MZ image that ends at `image_end`: the
// bytes in the last page kept within 1..512 (a whole last page is 512), an
// empty image as one page of 0 bytes.
struct MzWords {
    std::uint16_t last_page_bytes = 0;
    std::uint16_t pages = 1;
};
constexpr MzWords mz_words(std::uint32_t image_end) {
    if (image_end == 0) return {0, 1};
    const std::uint32_t pages = (image_end + 511) / 512;
    return {static_cast<std::uint16_t>(image_end - (pages - 1) * 512), static_cast<std::uint16_t>(pages)};
}

// Whether a valid header begins at the first of `bytes`: the id, a basic
// header size of at most MAX_HEADER_SIZE, and the basic header's CRC-32.
// `bytes` may reach beyond the header.
bool is_valid_header(std::span<const std::uint8_t> bytes);
// The same, read through `source` at `position`; false when the bytes are
// not there.
bool valid_header_at(const ByteSource& source, std::uint64_t position);

enum class LocateStop {
    found,
    not_archive,  // no valid header where the rules look
    image_short,  // a load image's fields could not be read
    scan_short,   // the bytes ran out (or failed) during the scan
};

struct ArchiveLocation {
    LocateStop stop = LocateStop::not_archive;
    Container container = Container::bare;
    std::uint64_t image_end = 0;      // end of the load image (0 for a bare archive)
    std::uint64_t archive_start = 0;  // the main header's id, when found
};

// Two kinds of reader apply the rules above, and they part where the file
// does not hold what they look for.
//   any_file: a reader of whatever file it is given.  A file that begins
//     with a valid header is a bare archive, one too short for the MZ words
//     is no archive, a candidate whose header runs past the end is passed
//     over, and the header at the end of an image that is not scanned is
//     checked like any other.
//   own_executable: the self-extractor reading its own file, which is always
//     an executable.  Every file that is not ELF is MZ, even one that begins
//     with a header; missing MZ words are a damaged image; a candidate that
//     runs past the end stops the search as the end of the bytes does; and
//     the end of an image that is not scanned is taken unchecked, since the
//     header read that follows tells a missing id from a damaged header.
enum class LocateRules { any_file, own_executable };

// The whole search: the load image, then the header behind it.
ArchiveLocation locate_archive(const ByteSource& source, LocateRules rules = LocateRules::any_file);

// Its first step: what the file is and where its load image ends.  `stop` is
// found when the end is known (for a bare archive 0, where the archive is),
// image_short when fields of the image could not be read, not_archive when
// the file is too short for the MZ words (any_file only).
ArchiveLocation find_image_end(const ByteSource& source, LocateRules rules);

// Its second step: the first valid header whose id begins at `from` or
// later and below SCAN_LIMIT; when `from` is SCAN_LIMIT or more, the header
// right at `from`.  Only `stop` and `archive_start` are set.
ArchiveLocation find_main_header(const ByteSource& source, std::uint64_t from, LocateRules rules);

// A ByteSource over bytes in memory.
ByteSource bytes_source(std::span<const std::uint8_t>& bytes);

}  // namespace zuk::format
