// Files and directories by name, as the DOS services offer them.  Every name
// is a DOS path ("\\" separates components and becomes "/" on the way to the
// host; a drive prefix "C:" means the current directory) whose first `start`
// characters name the directory extraction starts from: that part is taken
// as given, and everything below it is found without following a symbolic
// link (see platform/place.h).
#pragma once

#include <cstdint>

#include "platform/place.h"

// DOS attribute bits.
constexpr unsigned ATTR_READ_ONLY = 0x01;
constexpr unsigned ATTR_HIDDEN = 0x02;
constexpr unsigned ATTR_SYSTEM = 0x04;
constexpr unsigned ATTR_DIRECTORY = 0x10;
constexpr unsigned ATTR_ARCHIVE = 0x20;

// True when a file, directory or link of that name exists.
bool path_exists(const char* dos_path, unsigned start);

// Find first directory entry under the mask 0x17: true when found, with its
// attribute byte (ATTR_DIRECTORY for a directory; a link to one counts as
// one only inside the start directory's own name).
bool find_first(const char* dos_path, unsigned start, unsigned* attributes);

// True when a directory on the way to the last component, among those that
// end after the first `from` characters of the path, is a symbolic link.
bool passes_through_link(const char* dos_path, unsigned from);

// False (errno set: EEXIST when the name is taken) when it can't be made.
bool make_directory(const char* dos_path, unsigned start);
// Whether every directory on the way to the path's last component is there:
// real directories beneath the start, none of them a link.
bool directories_exist(const char* dos_path, unsigned start);

// Modification time of the file, as a packed DOS date and time in local time;
// false when the file can't be opened for reading.
bool get_stamp(const char* dos_path, unsigned start, std::uint32_t* stamp);

// Opens the file for update and sets its modification and access time; false
// when the open fails (a directory, for example).
bool set_stamp(const char* dos_path, unsigned start, std::uint32_t stamp);

// Read-only removes the write permission bits; archive, hidden and system have
// no effect on a host file.
bool set_attributes(const char* dos_path, unsigned start, unsigned attributes);
