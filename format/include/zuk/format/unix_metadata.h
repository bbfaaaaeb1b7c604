// The Unix metadata extension: one extended header of a file header that
// tells a Linux reader what the MS-DOS fields can't hold: the kind of the
// entry (file, directory, symbolic or hard link), its permission bits, its
// exact modification time, and for a link what to make it from.
// docs/unix-metadata.md is the layout, for any other implementer too.
//
// Data of the extended header (E bytes, little-endian):
//
//   offset  size  field
//   0       8     signature "DEVADEUX"
//   8       1     version, 1
//   9       1     kind: 0 file, 1 directory, 2 symbolic link, 3 hard link
//   10      1     flags: 0x01 later entries are hard links to this file
//   11      2     permission bits, 0 to 07777
//   13      8     modification time: seconds since 1970-01-01 00:00 UTC, signed
//   21      4     nanoseconds of that second, below 1000000000
//   25      2     link length L
//   27      L     link: a symbolic link's target, or the stored name of the
//                 entry a hard link shares its file with
//
// E is exactly 27 + L; the extended header's trailer is the CRC-32 of the E
// bytes.  Everything here is pure: bytes in, fields out, nothing trusted
// that was not checked.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned char UNIX_METADATA_SIGNATURE[8] = {'D', 'E', 'V', 'A', 'D', 'E', 'U', 'X'};
constexpr std::uint8_t UNIX_METADATA_VERSION = 1;
constexpr std::size_t UNIX_METADATA_FIXED_SIZE = 27;

// The longest link each kind may hold: a Linux path (PATH_MAX less its NUL)
// for a symbolic link, a stored name for a hard link.
constexpr std::size_t UNIX_SYMLINK_MAX = 4095;
constexpr std::size_t UNIX_HARDLINK_MAX = 511;
constexpr std::size_t UNIX_METADATA_MAX_SIZE = UNIX_METADATA_FIXED_SIZE + UNIX_SYMLINK_MAX;

enum class UnixKind : std::uint8_t { file = 0, directory = 1, symlink = 2, hard_link = 3 };

constexpr std::uint8_t UNIX_FLAG_LINKED = 0x01;  // a later entry is a hard link to this file
constexpr std::uint16_t UNIX_MODE_MASK = 07777;  // rwx for user, group, others; setuid, setgid, sticky
constexpr std::uint16_t UNIX_PERMISSION_BITS = 0777;

struct UnixMetadata {
    UnixKind kind = UnixKind::file;
    std::uint8_t flags = 0;
    std::uint16_t mode = 0;
    std::int64_t mtime_seconds = 0;
    std::uint32_t mtime_nanoseconds = 0;
    std::uint16_t link_length = 0;
    char link[UNIX_SYMLINK_MAX + 1] = {};  // NUL-terminated; no NUL inside
};

// Writes the extension's data into `out` (room for UNIX_METADATA_MAX_SIZE
// bytes) and returns its size; 0 when the fields can't be stored (a link too
// long or holding a NUL, a kind that needs a link without one, bits outside
// the mode or the flags).
std::size_t encode_unix_metadata(const UnixMetadata& m, unsigned char* out);

// Takes one extended header apart: its E bytes of data, its trailer and the
// CRC-32 of the data as the caller computed it.  True, with `out` filled,
// only when the signature, the version, the size, the CRC and every field
// are right; `out` is left as it was otherwise.
bool parse_unix_metadata(const unsigned char* data, std::size_t size, std::uint32_t trailer,
                         std::uint32_t data_crc, UnixMetadata* out);

// The header fields an extension must agree with before it is applied: a
// directory only on a directory entry, a file on a file entry, a symbolic
// link on a binary entry whose data is its target (same size and CRC, so a
// reader without the extension writes a file holding the target), a hard
// link on an empty non-directory entry.
struct UnixEntryFacts {
    unsigned file_type;
    std::uint32_t original_size;
    std::uint32_t file_crc;
};
bool unix_metadata_fits_entry(const UnixMetadata& m, const UnixEntryFacts& entry, std::uint32_t link_crc);

// The whole test of one extended header of an entry: the extension's own
// checks (parse_unix_metadata) and its agreement with the entry
// (unix_metadata_fits_entry).  The first extended header of an entry for
// which this is true is the entry's extension; the later ones are passed
// over, whatever they hold.  `out` is left as it was when it is false.
bool unix_metadata_for_entry(const unsigned char* data, std::size_t size, std::uint32_t trailer,
                             const UnixEntryFacts& entry, UnixMetadata* out);
