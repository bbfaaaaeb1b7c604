#include "unpack/archive_locator.h"

#include <cerrno>

#include "zuk/format/crc32.h"
#include "unpack/zuk_header.h"

namespace unpack {

namespace {

// Reads little- or big-endian fields at absolute positions; any failure
// sticks, so a chain of reads is checked once.
struct FieldReader {
    InputFile& in;
    bool big_endian = false;
    bool failed = false;

    std::uint64_t at(std::uint64_t position, unsigned size) {
        unsigned char b[8];
        if (failed || !in.seek(position) || !in.read_exact(b, size)) {
            failed = true;
            return 0;
        }
        std::uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i)
            v = big_endian ? (v << 8) | b[i] : v | static_cast<std::uint64_t>(b[i]) << (8 * i);
        return v;
    }
};

// The end of an ELF image, as the module reckons it.
bool elf_image_end(InputFile& in, std::uint64_t& end) {
    FieldReader r{in};
    const bool is64 = r.at(4, 1) == 2;
    r.big_endian = r.at(5, 1) == 2;
    const unsigned word = is64 ? 8 : 4;
    const std::uint64_t base = is64 ? 32 : 28;
    const std::uint64_t phoff = r.at(base, word);
    const std::uint64_t shoff = r.at(base + word, word);
    const std::uint64_t tail = base + 2 * word + 6;  // behind e_flags and e_ehsize
    const std::uint64_t phentsize = r.at(tail, 2);
    const std::uint64_t phnum = r.at(tail + 2, 2);
    const std::uint64_t shentsize = r.at(tail + 4, 2);
    const std::uint64_t shnum = r.at(tail + 6, 2);
    if (r.failed) return false;

    end = is64 ? 64 : 52;
    auto extend = [&end](std::uint64_t offset, std::uint64_t size) {
        const std::uint64_t e = offset + size;
        if (e >= offset && e > end) end = e;  // an overflowing claim adds nothing
    };
    extend(phoff, phnum * phentsize);
    extend(shoff, shnum * shentsize);
    // Program headers first, then section headers: on a pipe both tables
    // are read in the order they lie in a normal executable.
    for (std::uint64_t i = 0; i < phnum && !r.failed; ++i) {
        const std::uint64_t entry = phoff + i * phentsize;
        const std::uint64_t offset = r.at(entry + (is64 ? 8 : 4), word);
        extend(offset, r.at(entry + (is64 ? 32 : 16), word));
    }
    for (std::uint64_t i = 0; i < shnum && !r.failed; ++i) {
        const std::uint64_t entry = shoff + i * shentsize;
        const std::uint64_t type = r.at(entry + 4, 4);
        const std::uint64_t offset = r.at(entry + (is64 ? 24 : 16), word);
        const std::uint64_t size = r.at(entry + (is64 ? 32 : 20), word);
        if (type != 8) extend(offset, size);  // SHT_NOBITS takes no room in the file
    }
    return !r.failed;
}

LocateFault read_fault(const InputFile& in) {
    if (in.error() == ESPIPE) return LocateFault::cannot_seek;
    return in.error() == 0 ? LocateFault::truncated : LocateFault::read_error;
}

}  // namespace

bool valid_header_at(InputFile& in, std::uint64_t position) {
    unsigned char frame[4];
    if (!in.seek(position) || !in.read_exact(frame, 4)) return false;
    if (frame[0] != 0x60 || frame[1] != 0xEA) return false;
    const unsigned size = frame[2] | frame[3] << 8;
    if (size > MAX_HEADER_SIZE) return false;
    unsigned char basic[MAX_HEADER_SIZE + 4];
    if (!in.read_exact(basic, size + 4)) return false;
    const std::uint32_t stored = basic[size] | basic[size + 1] << 8 | basic[size + 2] << 16 |
                                 static_cast<std::uint32_t>(basic[size + 3]) << 24;
    return crc32(basic, size) == stored;
}

Located locate_archive(InputFile& in) {
    Located result;
    unsigned char magic[6] = {};
    if (!in.seek(0)) return {read_fault(in)};
    const std::size_t got = in.read(magic, sizeof magic);
    if (got < 4) return {got == 0 && in.error() ? LocateFault::read_error : LocateFault::not_archive};

    if (magic[0] == 0x60 && magic[1] == 0xEA && valid_header_at(in, 0)) {
        result.container = Container::bare;
        in.seek(0);
        return result;
    }
    if (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') {
        result.container = Container::elf;
        if (!elf_image_end(in, result.image_end)) return {read_fault(in)};
    } else {
        // Anything else is taken as an MS-DOS image, as the module takes it:
        // the image ends at (pages - 1) * 512 + bytes in the last page,
        // reckoned in 32 bits.
        if (got < 6) return {LocateFault::not_archive};
        result.container = Container::mz;
        const std::uint32_t last_page = magic[2] | magic[3] << 8;
        const std::uint32_t pages = magic[4] | magic[5] << 8;
        result.image_end = static_cast<std::uint32_t>((pages - 1u) * 512u + last_page);
    }

    const std::uint64_t limit = static_cast<std::uint64_t>(SCAN_LIMIT);
    if (result.image_end >= limit) {
        if (!valid_header_at(in, result.image_end)) return {LocateFault::not_archive};
        result.archive_start = result.image_end;
        in.seek(result.archive_start);
        return result;
    }
    // The scan: the first id 0x60 0xEA whose first byte lies below the
    // limit and whose candidate header is valid; a false id is passed over
    // one byte after its 0x60.
    unsigned char window[2];
    for (std::uint64_t pos = result.image_end; pos < limit; ++pos) {
        if (!in.seek(pos) || !in.read_exact(window, 2)) {
            if (in.error() == ESPIPE) return {LocateFault::cannot_seek};
            return {in.error() ? LocateFault::read_error : LocateFault::not_archive};
        }
        if (window[0] != 0x60 || window[1] != 0xEA) continue;
        if (valid_header_at(in, pos)) {
            result.archive_start = pos;
            in.seek(pos);
            return result;
        }
    }
    return {LocateFault::not_archive};
}

}  // namespace unpack
