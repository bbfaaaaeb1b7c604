// Stored names: how every reader of the format reads the name of a header,
// and which stored paths may never reach the disk.  One rule for the module,
// the packing tool and the Linux reader, so that a name one of them accepts
// is accepted by the others and two names one of them takes for the same
// are the same for all.
//
//   bit 7      a header from a host other than MS-DOS holds 7-bit texts:
//              bit 7 of every byte of its name and comment is cleared
//   separator  "\\" separates directories; with the header's flag 0x10 "/"
//              does too, and is read as "\\"
//   safety     a path that starts at a root (a leading "\\" or "/"), with a
//              drive (any first byte followed by ":"), or that has a ".."
//              component (between either separator) leads outside the
//              directory it is extracted to.  Only the start of a path can
//              name a drive: "a\\b:c" is a plain name.  Both separators
//              count here whatever the flags say, because the Linux file
//              system takes "/" as one.
//   hard link  the link of a hard-link entry names the earlier entry as that
//              entry's header stores it; it is read with the link entry's
//              own host and flags as a name is, and compared byte for byte
//              with the earlier entry's name as read.
//
// Pure functions: bytes in, verdicts out; no state, nothing printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zuk/format/layout.h"

namespace zuk::format {

// One byte of a header's name or comment as read (bit 7 rule).
constexpr char text_byte_as_read(char c, std::uint8_t host_os) {
    return host_os != HOST_MSDOS ? static_cast<char>(c & 0x7F) : c;
}

// One byte of a stored name as read: the bit 7 rule first, so that for
// another host a byte 0xAF is "/" too, then "/" as "\\" with flag 0x10.
constexpr char name_byte_as_read(char c, std::uint8_t host_os, std::uint8_t flags) {
    c = text_byte_as_read(c, host_os);
    return (flags & FLAG_SLASH_PATHS) != 0 && c == '/' ? '\\' : c;
}

// Whether a byte of a stored name, as it is stored, separates directories.
constexpr bool is_stored_separator(char c, std::uint8_t flags) {
    return c == '\\' || ((flags & FLAG_SLASH_PATHS) != 0 && c == '/');
}

// Whether a byte separates directories once the path reaches the Linux file
// system: both, whatever the header's flags.
constexpr bool is_path_separator(char c) { return c == '\\' || c == '/'; }

// The bit 7 rule over a text, in place.
void read_text_in_place(char* text, std::size_t size, std::uint8_t host_os);

// A stored name, or a hard link's name, as read, in place.
void read_name_in_place(char* name, std::size_t size, std::uint8_t host_os, std::uint8_t flags);

enum class PathFault {
    none,
    absolute,  // begins with a separator
    drive,     // its first byte is followed by ":"
    parent,    // has a ".." component
};

// Why a path (a stored name, or a target directory the archive names) would
// lead outside the directory it is extracted to; none when it stays inside.
PathFault path_fault(std::string_view path);

}  // namespace zuk::format
