// The large-size extension: one extended header of a file header that holds
// the entry's sizes when either is 2^31 or more, beyond what the signed
// 32-bit fields of the basic header can hold, with the file's CRC-32.
// docs/large-files.md is the layout and the reader's rules, for any other
// implementer too.
//
// Data of the extended header (E bytes, little-endian):
//
//   offset  size  field
//   0       8     signature "DEVADELS"
//   8       1     version, 1
//   9       8     original size, below 2^63
//   17      8     compressed size, below 2^63
//   25      4     CRC-32 of the file's decoded bytes, stored as file_crc is
//
// E is exactly 29; the extended header's trailer is the CRC-32 of the E
// bytes.  The basic header of such an entry holds original size 0,
// compressed size 0 and file CRC 0xFFFFFFFF: a reader that skips the
// extension produces nothing, whose CRC-32 is 0, and reports a data error,
// never a file it calls whole.  Everything here is pure: bytes in, fields
// out, nothing trusted that was not checked.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned char LARGE_SIZE_SIGNATURE[8] = {'D', 'E', 'V', 'A', 'D', 'E', 'L', 'S'};
constexpr std::uint8_t LARGE_SIZE_VERSION = 1;
constexpr std::size_t LARGE_SIZE_DATA_SIZE = 29;

// The basic header's fields on an entry that carries the extension.
constexpr std::uint32_t LARGE_BASE_ORIGINAL_SIZE = 0;
constexpr std::uint32_t LARGE_BASE_COMPRESSED_SIZE = 0;
constexpr std::uint32_t LARGE_BASE_FILE_CRC = 0xFFFFFFFF;

// The largest size the extension holds, and the largest the basic header's
// signed fields hold; an entry needs the extension above the latter.
constexpr std::uint64_t LARGE_SIZE_MAX = 0x7FFFFFFFFFFFFFFF;
constexpr std::uint64_t BASE_SIZE_MAX = 0x7FFFFFFF;

struct LargeSize {
    std::uint64_t original_size = 0;
    std::uint64_t compressed_size = 0;
    std::uint32_t file_crc = 0;
};

// Whether an entry of these sizes needs the extension.
constexpr bool needs_large_size(std::uint64_t original_size, std::uint64_t compressed_size) {
    return original_size > BASE_SIZE_MAX || compressed_size > BASE_SIZE_MAX;
}

// Writes the extension's data into `out` (room for LARGE_SIZE_DATA_SIZE
// bytes) and returns its size; 0 when a size is above LARGE_SIZE_MAX.
std::size_t encode_large_size(const LargeSize& sizes, unsigned char* out);

// Takes one extended header apart: its E bytes of data, its trailer and the
// CRC-32 of the data as the caller computed it.  True, with `out` filled,
// only when the size, the signature, the version, the CRC and both sizes
// are right; `out` is left as it was otherwise.
bool parse_large_size(const unsigned char* data, std::size_t size, std::uint32_t trailer, std::uint32_t data_crc,
                      LargeSize* out);

// The basic header's fields the extension must agree with before it is
// used: the three base values above, on an entry that has data (neither a
// directory nor a main header).
struct LargeEntryFacts {
    unsigned file_type;
    std::uint32_t original_size;
    std::uint32_t compressed_size;
    std::uint32_t file_crc;
};
bool large_size_fits_entry(const LargeEntryFacts& entry);
