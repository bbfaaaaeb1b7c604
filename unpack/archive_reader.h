// Reading an archive header by header, forward only: the main header, then
// each file header with its extended headers, standing at the entry's data
// when it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "unpack/input_file.h"
#include "unpack/zuk_header.h"

namespace unpack {

// The extended header of an entry kept as its Unix metadata extension: its
// data and trailer as stored.
struct ExtendedCandidate {
    std::vector<unsigned char> data;
    std::uint32_t trailer = 0;
};

// Judges one extended header of an entry, its basic header read already:
// true when it is the one to keep.  The reader offers the entry's extended
// headers in order until one is taken and keeps only that one, so however
// many extended headers an entry has, memory stays the same.
using ExtensionSelector = bool (*)(const ZukHeader& header, const unsigned char* data, std::size_t size,
                                   std::uint32_t trailer);

struct EntryRecord {
    ZukHeader header;
    std::uint64_t header_position = 0;  // of its id
    std::uint64_t data_position = 0;    // of its first data byte
    std::optional<ExtendedCandidate> extension;  // the one the selector took
};

enum class ReadStatus {
    entry,        // a file header was read
    end,          // the end marker
    truncated,    // the input ended inside a header
    bad_header,   // no id, a size above 2600, a bad geometry
    header_crc,   // the header's CRC-32 does not match
    read_error,
};

class ArchiveReader {
public:
    // Without a selector no extended header is kept.
    explicit ArchiveReader(InputFile& in, ExtensionSelector select = nullptr) : in_(in), select_(select) {}

    // Reads the main header at the current position (it must say it is one);
    // with `select`, the first of its extended headers that `select` takes
    // is kept in `kept`, the others passed over.
    ReadStatus read_main(ZukHeader& main, ExtensionSelector select = nullptr,
                         std::optional<ExtendedCandidate>* kept = nullptr);

    // Reads the next file header; with `entry` its record.  The input then
    // stands at the entry's data.
    ReadStatus next(EntryRecord& entry);

    // Moves behind the current entry's data, however much of it was read.
    bool skip_to_next(const EntryRecord& entry);

    InputFile& input() { return in_; }

private:
    ReadStatus read_header(ZukHeader& out, ExtensionSelector select, std::size_t keep_limit,
                           std::optional<ExtendedCandidate>* kept);
    ReadStatus failure() const;

    InputFile& in_;
    ExtensionSelector select_;
    std::vector<unsigned char> candidate_;  // one extended header being offered, reused
};

// Extended headers longer than this are never offered: no extension this
// tool knows is longer.
constexpr std::size_t MAX_KEPT_EXTENSION = 4122;

}  // namespace unpack
