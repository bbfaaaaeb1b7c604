/*
 * Stores an entry's Unix mode, modification time and link target as a record and reads it back.
 * The encoder and the parser share one field check, so both hold to the same limits. The last
 * function joins the steps for a reader: it computes the checksums, parses the record and tests
 * whether it agrees with its archive entry.
 */
#include "format/unix_metadata.h"

#include <cstring>

#include "format/crc32.h"
#include "format/layout.h"

using zuk::format::TYPE_BINARY;
using zuk::format::TYPE_DIRECTORY;

namespace {

// Lowest byte first: mode 0755 (0x1ED) in 2 bytes becomes ED 01. `bytes` must not exceed 8, the
// width of the value.
void put_le(unsigned char* p, std::uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t get_le(const unsigned char* p, unsigned bytes) {
    std::uint64_t v = 0;
    // Widened before the shift, as a byte promoted to a 32-bit int can't be shifted by 32 or more.
    for (unsigned i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// What each kind allows: a link for the two link kinds only, within its
// kind's limit; the "linked" flag on a file only.
bool fields_are_sound(UnixKind kind, std::uint8_t flags, std::uint16_t mode, std::uint32_t nanoseconds,
                      std::size_t link_length) {
    if ((mode & ~UNIX_MODE_MASK) != 0 || nanoseconds >= 1000000000u) return false;
    if ((flags & ~UNIX_FLAG_LINKED) != 0) return false;
    if ((flags & UNIX_FLAG_LINKED) != 0 && kind != UnixKind::file) return false;
    switch (kind) {
    case UnixKind::file:
    case UnixKind::directory: return link_length == 0;
    case UnixKind::symlink: return link_length > 0 && link_length <= UNIX_SYMLINK_MAX;
    case UnixKind::hard_link: return link_length > 0 && link_length <= UNIX_HARDLINK_MAX;
    }
    return false;
}

}  // namespace

std::size_t encode_unix_metadata(const UnixMetadata& m, unsigned char* out) {
    const std::size_t length = m.link_length;
    if (length > UNIX_SYMLINK_MAX || std::memchr(m.link, 0, length) != nullptr) return 0;
    if (!fields_are_sound(m.kind, m.flags, m.mode, m.mtime_nanoseconds, length)) return 0;
    std::memcpy(out, UNIX_METADATA_SIGNATURE, sizeof UNIX_METADATA_SIGNATURE);
    out[8] = UNIX_METADATA_VERSION;
    out[9] = static_cast<unsigned char>(m.kind);
    out[10] = m.flags;
    put_le(out + 11, m.mode, 2);
    // A negative time goes through unsigned: -1 is stored as eight FF bytes, and the parser's cast
    // brings it back.
    put_le(out + 13, static_cast<std::uint64_t>(m.mtime_seconds), 8);
    put_le(out + 21, m.mtime_nanoseconds, 4);
    put_le(out + 25, length, 2);
    std::memcpy(out + UNIX_METADATA_FIXED_SIZE, m.link, length);
    return UNIX_METADATA_FIXED_SIZE + length;
}

bool parse_unix_metadata(const unsigned char* data, std::size_t size, std::uint32_t trailer,
                         std::uint32_t data_crc, UnixMetadata* out) {
    if (size < UNIX_METADATA_FIXED_SIZE || size > UNIX_METADATA_MAX_SIZE) return false;
    if (std::memcmp(data, UNIX_METADATA_SIGNATURE, sizeof UNIX_METADATA_SIGNATURE) != 0) return false;
    if (data[8] != UNIX_METADATA_VERSION || trailer != data_crc) return false;
    const std::size_t length = static_cast<std::size_t>(get_le(data + 25, 2));
    if (size != UNIX_METADATA_FIXED_SIZE + length) return false;
    // Takes hard_link as the highest kind: one added above it would be refused until this test
    // follows.
    if (data[9] > static_cast<unsigned char>(UnixKind::hard_link)) return false;
    const auto kind = static_cast<UnixKind>(data[9]);
    const std::uint8_t flags = data[10];
    const auto mode = static_cast<std::uint16_t>(get_le(data + 11, 2));
    const auto nanoseconds = static_cast<std::uint32_t>(get_le(data + 21, 4));
    // Bounds the link's length before the copy below, which adds a NUL that the record doesn't
    // store.
    if (!fields_are_sound(kind, flags, mode, nanoseconds, length)) return false;
    const unsigned char* link = data + UNIX_METADATA_FIXED_SIZE;
    if (std::memchr(link, 0, length) != nullptr) return false;

    out->kind = kind;
    out->flags = flags;
    out->mode = mode;
    out->mtime_seconds = static_cast<std::int64_t>(get_le(data + 13, 8));
    out->mtime_nanoseconds = nanoseconds;
    out->link_length = static_cast<std::uint16_t>(length);
    std::memcpy(out->link, link, length);
    out->link[length] = '\0';
    return true;
}

// A symlink's entry must hold the link text itself: for the link "lib/a", an original size of 5
// and the CRC-32 of those five bytes. A hard link's entry must have an original size of 0.
bool unix_metadata_fits_entry(const UnixMetadata& m, const UnixEntryFacts& entry, std::uint32_t link_crc) {
    const bool directory = entry.file_type == TYPE_DIRECTORY;
    switch (m.kind) {
    case UnixKind::file: return !directory;
    case UnixKind::directory: return directory;
    case UnixKind::symlink:
        return entry.file_type == TYPE_BINARY && entry.original_size == m.link_length && entry.file_crc == link_crc;
    case UnixKind::hard_link: return !directory && entry.original_size == 0;
    }
    return false;
}

bool unix_metadata_for_entry(const unsigned char* data, std::size_t size, std::uint32_t trailer,
                             const UnixEntryFacts& entry, UnixMetadata* out) {
    // Tested here as well as in the parser, because crc32 reads all `size` bytes before the parser
    // runs.
    if (size < UNIX_METADATA_FIXED_SIZE || size > UNIX_METADATA_MAX_SIZE) return false;
    // Parsed into a local, so that a sound record that doesn't fit its entry leaves `*out`
    // unchanged.
    UnixMetadata m;
    if (!parse_unix_metadata(data, size, trailer, zuk::format::crc32(data, size), &m)) return false;
    const auto* link = reinterpret_cast<const unsigned char*>(m.link);
    if (!unix_metadata_fits_entry(m, entry, zuk::format::crc32(link, m.link_length))) return false;
    *out = m;
    return true;
}
