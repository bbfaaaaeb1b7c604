// Files and directories by name.  Every name here is a DOS path: "\\"
// separates components and becomes "/" on the way to the host; a drive
// prefix ("C:") means the current directory.
#pragma once

#include <cstdint>

// DOS attribute bits.
constexpr unsigned ATTR_READ_ONLY = 0x01;
constexpr unsigned ATTR_HIDDEN = 0x02;
constexpr unsigned ATTR_SYSTEM = 0x04;
constexpr unsigned ATTR_DIRECTORY = 0x10;
constexpr unsigned ATTR_ARCHIVE = 0x20;

// The host form of a DOS path: "\\" becomes "/", a leading drive prefix is
// dropped.  Returns false when it does not fit.
bool host_path(const char* dos_path, char* dst, unsigned size);

// True when a file or directory of that name exists.
bool path_exists(const char* dos_path);

// Find first directory entry under the mask 0x17: true when found, with its
// attribute byte (ATTR_DIRECTORY for a directory, or a link to one).
bool find_first(const char* dos_path, unsigned* attributes);

// True when a directory on the way to the last component, among those that
// end after the first `from` characters of the path, is a symbolic link.
bool passes_through_link(const char* dos_path, unsigned from);

bool make_directory(const char* dos_path);
bool delete_file(const char* dos_path);

// Modification time of the file, as a packed DOS date and time in local time;
// false when the file can't be opened for reading.
bool get_stamp(const char* dos_path, std::uint32_t* stamp);

// Opens the file for update and sets its modification and access time; false
// when the open fails (a directory, for example).
bool set_stamp(const char* dos_path, std::uint32_t stamp);

// Read-only removes the write permission bits; archive, hidden and system have
// no effect on a host file.
bool set_attributes(const char* dos_path, unsigned attributes);
