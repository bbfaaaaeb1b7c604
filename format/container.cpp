#include "zuk/format/container.h"

#include "zuk/format/bytes.h"
#include "zuk/format/crc32.h"
#include "zuk/format/layout.h"

namespace zuk::format {

namespace {

// Reads little- or big-endian fields at absolute positions; any failure
// sticks, so a chain of reads is checked once.
struct FieldReader {
    const ByteSource& source;
    bool big_endian = false;
    bool failed = false;

    // Kept out of line: the walk reads a dozen fields, and a copy of the
    // loop at each would weigh on the self-extractor's size.
    [[gnu::noinline]] std::uint64_t at(std::uint64_t position, unsigned size) {
        unsigned char b[8];
        if (failed || !source.read_at(source.context, position, b, size)) {
            failed = true;
            return 0;
        }
        std::uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i)
            v = big_endian ? (v << 8) | b[i] : v | static_cast<std::uint64_t>(b[i]) << (8 * i);
        return v;
    }
};

constexpr std::uint64_t SHT_NOBITS = 8;  // a section that takes no room in the file

bool read_from_span(void* context, std::uint64_t position, unsigned char* out, std::size_t size) {
    const auto& bytes = *static_cast<std::span<const std::uint8_t>*>(context);
    if (position > bytes.size() || size > bytes.size() - position) return false;
    for (std::size_t i = 0; i < size; ++i) out[i] = bytes[position + i];
    return true;
}

}  // namespace

bool elf_image_end(const ByteSource& source, std::uint64_t& end) {
    FieldReader r{source};
    const bool is64 = r.at(4, 1) == 2;
    r.big_endian = r.at(5, 1) == 2;
    const unsigned word = is64 ? 8 : 4;
    const std::uint64_t base = is64 ? 32 : 28;  // e_phoff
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
    // p_offset and p_filesz: 32-bit at 4 and 16, 64-bit at 8 and 32.
    for (std::uint64_t i = 0; i < phnum && !r.failed; ++i) {
        const std::uint64_t entry = phoff + i * phentsize;
        const std::uint64_t offset = r.at(entry + (is64 ? 8 : 4), word);
        extend(offset, r.at(entry + (is64 ? 32 : 16), word));
    }
    // sh_type at 4; sh_offset and sh_size: 32-bit at 16 and 20, 64-bit at 24 and 32.
    for (std::uint64_t i = 0; i < shnum && !r.failed; ++i) {
        const std::uint64_t entry = shoff + i * shentsize;
        const std::uint64_t type = r.at(entry + 4, 4);
        const std::uint64_t offset = r.at(entry + (is64 ? 24 : 16), word);
        const std::uint64_t size = r.at(entry + (is64 ? 32 : 20), word);
        if (type != SHT_NOBITS) extend(offset, size);
    }
    return !r.failed;
}

bool is_valid_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != HEADER_ID_FIRST_BYTE || bytes[1] != HEADER_ID_SECOND_BYTE) return false;
    const std::size_t size = bytes[2] | bytes[3] << 8;
    if (size > MAX_HEADER_SIZE || bytes.size() < 4 + size + 4) return false;
    return crc32(bytes.data() + 4, size) == get_le32(bytes.data() + 4 + size);
}

namespace {

enum class Candidate { valid, invalid, short_bytes };

// The header whose id is at `position`: its size and the CRC-32 of its basic
// header.  A size above MAX_HEADER_SIZE is invalid before anything behind it
// is read.
Candidate check_candidate(const ByteSource& source, std::uint64_t position) {
    std::uint8_t frame[4 + MAX_HEADER_SIZE + 4];
    if (!source.read_at(source.context, position, frame, 4)) return Candidate::short_bytes;
    if (frame[0] != HEADER_ID_FIRST_BYTE || frame[1] != HEADER_ID_SECOND_BYTE) return Candidate::invalid;
    const std::size_t size = frame[2] | frame[3] << 8;
    if (size > MAX_HEADER_SIZE) return Candidate::invalid;
    if (!source.read_at(source.context, position + 4, frame + 4, size + 4)) return Candidate::short_bytes;
    return is_valid_header(std::span<const std::uint8_t>(frame, 4 + size + 4)) ? Candidate::valid
                                                                                : Candidate::invalid;
}

}  // namespace

bool valid_header_at(const ByteSource& source, std::uint64_t position) {
    return check_candidate(source, position) == Candidate::valid;
}

ArchiveLocation find_image_end(const ByteSource& source, LocateRules rules) {
    const bool own = rules == LocateRules::own_executable;
    ArchiveLocation result;
    unsigned char magic[6] = {};
    const bool has_magic = source.read_at(source.context, 0, magic, 4);
    if (!has_magic && !own) return result;
    if (!own && magic[0] == HEADER_ID_FIRST_BYTE && magic[1] == HEADER_ID_SECOND_BYTE && valid_header_at(source, 0)) {
        result.stop = LocateStop::found;
        return result;
    }
    if (has_magic && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') {
        result.container = Container::elf;
        result.stop = elf_image_end(source, result.image_end) ? LocateStop::found : LocateStop::image_short;
        if (result.stop != LocateStop::found) result.image_end = 0;
        return result;
    }
    if (!source.read_at(source.context, 0, magic, 6)) {
        if (own) result.stop = LocateStop::image_short;
        return result;
    }
    result.stop = LocateStop::found;
    result.container = Container::mz;
    result.image_end = mz_image_end(magic[2] | magic[3] << 8, magic[4] | magic[5] << 8);
    return result;
}

ArchiveLocation find_main_header(const ByteSource& source, std::uint64_t from, LocateRules rules) {
    const bool own = rules == LocateRules::own_executable;
    const std::uint64_t limit = static_cast<std::uint64_t>(SCAN_LIMIT);
    ArchiveLocation result;
    if (from >= limit) {
        if (own || valid_header_at(source, from)) {
            result.stop = LocateStop::found;
            result.archive_start = from;
        }
        return result;
    }
    // The first id whose first byte lies below the limit and whose candidate
    // header is valid; a false id is passed over one byte after its first.
    unsigned char pair[2];
    for (std::uint64_t pos = from; pos < limit; ++pos) {
        if (!source.read_at(source.context, pos, pair, 2)) {
            result.stop = LocateStop::scan_short;
            return result;
        }
        if (pair[0] != HEADER_ID_FIRST_BYTE || pair[1] != HEADER_ID_SECOND_BYTE) continue;
        const Candidate c = check_candidate(source, pos);
        if (c == Candidate::valid) {
            result.stop = LocateStop::found;
            result.archive_start = pos;
            return result;
        }
        if (c == Candidate::short_bytes && own) {
            result.stop = LocateStop::scan_short;
            return result;
        }
    }
    return result;
}

ArchiveLocation locate_archive(const ByteSource& source, LocateRules rules) {
    ArchiveLocation result = find_image_end(source, rules);
    if (result.stop != LocateStop::found || result.container == Container::bare) return result;
    const ArchiveLocation header = find_main_header(source, result.image_end, rules);
    if (header.stop != LocateStop::found) return {header.stop, result.container};
    result.stop = LocateStop::found;
    result.archive_start = header.archive_start;
    return result;
}

ByteSource bytes_source(std::span<const std::uint8_t>& bytes) {
    return {read_from_span, &bytes};
}

}  // namespace zuk::format
