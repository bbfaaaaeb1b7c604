// What the Unix metadata asks of the host beyond output files: a directory's
// permission bits and time, once everything inside it is written.
#pragma once

#include <cstdint>

// Sets the permission bits (masked with 0777) and the modification and
// access time (UTC) of the directory `dos_path`, found beneath its first
// `start` characters as in platform/file_system.h; never the start
// directory itself, and never through a symbolic link.
bool set_directory_metadata(const char* dos_path, unsigned start, unsigned mode, std::int64_t seconds,
                            std::uint32_t nanoseconds);
