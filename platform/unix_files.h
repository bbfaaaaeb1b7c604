// What the Unix metadata asks of the host: links, permission bits and exact
// times.  Names are DOS paths as in file_system.h; nothing here follows a
// symbolic link in the last component of a name.
#pragma once

#include <cstdint>

// Makes a symbolic link holding `target`, or a hard link to the file
// `existing`, under a fresh hidden name in the directory of `dos_path`, and
// puts that name (a DOS path) into `temp_name` of `size` bytes.  False when
// the link can't be made, or `dos_path` is a directory, which a link could
// not replace.
bool make_temp_symlink(const char* dos_path, const char* target, char* temp_name, unsigned size);
bool make_temp_hard_link(const char* dos_path, const char* existing, char* temp_name, unsigned size);

// Gives the link made under `temp_name` the name `dos_path`, replacing what
// is there (but never a directory); on failure the link is removed.
bool move_link_into_place(const char* temp_name, const char* dos_path);

// Sets the permission bits (masked with 0777) of a regular file or a
// directory.
bool set_permission_bits(const char* dos_path, unsigned mode);

// Sets the modification and access time of the file, directory or link
// itself to the given moment in UTC.
bool set_exact_time(const char* dos_path, std::int64_t seconds, std::uint32_t nanoseconds);
