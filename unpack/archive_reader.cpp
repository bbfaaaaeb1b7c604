#include "unpack/archive_reader.h"

#include "format/crc32.h"
#include "format/large_size.h"

namespace unpack {

namespace {

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

ReadStatus ArchiveReader::failure() const {
    return in_.error() == 0 ? ReadStatus::truncated : ReadStatus::read_error;
}

ReadStatus ArchiveReader::read_header(ZukHeader& out, ExtensionSelector select, std::size_t keep_limit,
                                      std::optional<ExtendedCandidate>* kept) {
    unsigned char frame[4];
    if (!in_.read_exact(frame, 4)) return failure();
    if (frame[0] != 0x60 || frame[1] != 0xEA) return ReadStatus::bad_header;
    const std::size_t size = frame[2] | frame[3] << 8;
    if (size == 0) return ReadStatus::end;
    if (size > MAX_HEADER_SIZE) return ReadStatus::bad_header;
    unsigned char basic[MAX_HEADER_SIZE + 4];
    if (!in_.read_exact(basic, size + 4)) return failure();
    const HeaderFault fault = read_basic_header(basic, size, le32(basic + size), out);
    if (fault == HeaderFault::crc_mismatch) return ReadStatus::header_crc;
    if (fault != HeaderFault::none) return ReadStatus::bad_header;
    // Extended headers: size E, E bytes, a 4-byte trailer, until a size of 0.
    // Each is read into one buffer and offered until one is taken; the rest
    // are passed over.  The large-size extension is looked for beside it,
    // the first valid one kept the same way: one candidate of each kind, so
    // memory stays the same however many extended headers an entry has.  A
    // large entry's true sizes and CRC-32 take the place of the base values
    // its basic header holds as soon as the extension is found, so that what
    // follows is judged with them.
    bool large_found = false;
    out.large = false;
    for (;;) {
        unsigned char word[2];
        if (!in_.read_exact(word, 2)) return failure();
        const std::size_t ext = word[0] | word[1] << 8;
        if (ext == 0) break;
        const bool unix_wanted = kept && select && !kept->has_value() && ext <= keep_limit;
        const bool large_wanted = kept && !large_found && ext == LARGE_SIZE_DATA_SIZE;
        if (unix_wanted || large_wanted) {
            if (candidate_.size() < ext + 4) candidate_.resize(ext + 4);
            unsigned char* const candidate = candidate_.data();
            if (!in_.read_exact(candidate, ext + 4)) return failure();
            const std::uint32_t trailer = le32(candidate + ext);
            LargeSize large;
            if (large_wanted &&
                parse_large_size(candidate, ext, trailer, zuk::format::crc32(candidate, ext), &large)) {
                large_found = true;
                const LargeEntryFacts facts{out.file_type, static_cast<std::uint32_t>(out.original_size),
                                            static_cast<std::uint32_t>(out.compressed_size), out.file_crc};
                if (large_size_fits_entry(facts)) {
                    out.original_size = large.original_size;
                    out.compressed_size = large.compressed_size;
                    out.file_crc = large.file_crc;
                    out.large = true;
                }
            }
            if (unix_wanted && select(out, candidate, ext, trailer))
                *kept = ExtendedCandidate{std::vector<unsigned char>(candidate, candidate + ext), trailer};
        } else if (!in_.skip(ext + 4)) {
            return failure();
        }
    }
    return ReadStatus::entry;
}

ReadStatus ArchiveReader::read_main(ZukHeader& main, ExtensionSelector select, std::optional<ExtendedCandidate>* kept) {
    // An extended header is at most 65535 bytes (its size is a 16-bit word).
    const ReadStatus s = read_header(main, select, 65535, kept);
    if (s == ReadStatus::end) return ReadStatus::bad_header;
    // A damaged main header makes the scan stop at the first file header;
    // taken for the main header, that entry would vanish without a word.
    if (s == ReadStatus::entry && main.file_type != TYPE_MAIN_HEADER) return ReadStatus::bad_header;
    return s;
}

ReadStatus ArchiveReader::next(EntryRecord& entry) {
    entry.header_position = in_.position();
    entry.extension.reset();
    const ReadStatus s = read_header(entry.header, select_, MAX_KEPT_EXTENSION, &entry.extension);
    entry.data_position = in_.position();
    return s;
}

bool ArchiveReader::skip_to_next(const EntryRecord& entry) {
    // A directory carries no data whatever its header claims; every reader
    // of the format goes on right behind its header.
    const std::uint64_t size = entry.header.is_directory() ? 0 : entry.header.compressed_size;
    return in_.seek(entry.data_position + size);
}

}  // namespace unpack
