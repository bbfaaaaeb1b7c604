#include "unpack/archive_reader.h"

#include "zuk/format/bytes.h"

namespace unpack {

using zuk::format::get_le16;
using zuk::format::get_le32;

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
    const HeaderFault fault = read_basic_header(basic, size, get_le32(basic + size), out);
    if (fault == HeaderFault::crc_mismatch) return ReadStatus::header_crc;
    if (fault != HeaderFault::none) return ReadStatus::bad_header;
    // Extended headers: size E, E bytes, a 4-byte trailer, until a size of 0.
    // Each is read into one buffer and offered until one is taken; the rest
    // are passed over.
    for (;;) {
        unsigned char word[2];
        if (!in_.read_exact(word, 2)) return failure();
        const std::size_t ext = get_le16(word);
        if (ext == 0) break;
        if (kept && select && !kept->has_value() && ext <= keep_limit) {
            if (candidate_.size() < ext + 4) candidate_.resize(ext + 4);
            unsigned char* const candidate = candidate_.data();
            if (!in_.read_exact(candidate, ext + 4)) return failure();
            const std::uint32_t trailer = get_le32(candidate + ext);
            if (select(out, candidate, ext, trailer))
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
