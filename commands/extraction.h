// The e and x commands.
#pragma once

#include <cstdint>

int extract_entry();
// True when a stored path (or a target directory the archive chose) names a
// place outside the directory it is taken from: a root, a drive, a "..".
bool leaves_target(const char* path);
int check_existing(const char* path);
void make_directories(const char* path, unsigned file_type);
unsigned skip_path_prefix(const char* path);
int next_separator(const char* path, unsigned position, unsigned file_type);  // -1 for none
std::uint32_t get_file_stamp(const char* path);
int set_file_stamp(const char* path, std::uint32_t stamp);
void set_file_attributes(const char* path, unsigned attributes);
int file_exists(const char* path);
