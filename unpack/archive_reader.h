// Reading an archive header by header, forward only: the main header, then
// each file header with its extended headers, standing at the entry's data
// when it returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unpack/input_file.h"
#include "unpack/zuk_header.h"

namespace unpack {

// The first extended header of an entry that could be the Unix metadata
// extension (its data and trailer as stored, not yet checked), kept so that
// the extension's parser can judge it.
struct ExtendedCandidate {
    std::vector<unsigned char> data;
    std::uint32_t trailer = 0;
};

struct EntryRecord {
    ZukHeader header;
    std::uint64_t header_position = 0;  // of its id
    std::uint64_t data_position = 0;    // of its first data byte
    std::vector<ExtendedCandidate> extensions;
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
    explicit ArchiveReader(InputFile& in) : in_(in) {}

    // Reads the main header at the current position (it must say it is one);
    // with `extensions` its extended headers, any size, are kept there.
    ReadStatus read_main(ZukHeader& main, std::vector<ExtendedCandidate>* extensions = nullptr);

    // Reads the next file header; with `entry` its record.  The input then
    // stands at the entry's data.
    ReadStatus next(EntryRecord& entry);

    // Moves behind the current entry's data, however much of it was read.
    bool skip_to_next(const EntryRecord& entry);

    InputFile& input() { return in_; }

private:
    ReadStatus read_header(ZukHeader& out, std::vector<ExtendedCandidate>* extensions, std::size_t keep_limit);
    ReadStatus failure() const;

    InputFile& in_;
};

// Extended headers longer than this are never kept: no extension this tool
// knows is longer.
constexpr std::size_t MAX_KEPT_EXTENSION = 4122;

}  // namespace unpack
