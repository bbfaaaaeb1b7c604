// Output files of extraction.  Binary files are written byte for byte; text
// files turn every line feed into carriage return + line feed, as the DOS
// runtime's text mode does.
//
// A file is written under a new hidden name in its directory and takes its
// own name only when it is finished (`finish_output`), with its time stamp
// and attributes already set; until then whatever stood under its name is
// untouched.  A file that is not finished leaves nothing behind
// (`discard_output`), and after a kill -9 at worst a hidden temporary file
// whose name no stored name can give (it holds a "\\", which every stored
// name turns into a separator).
#pragma once

#include <cstddef>
#include <cstdint>

struct OutputFile;

enum class OutputMode { binary, text };

// `dos_path` is found as in platform/file_system.h, its first `start`
// characters naming the start directory.  Returns nullptr when the file
// can't be made: the directory is missing, a directory or a file without
// write permission (a DOS read-only file) stands under the name, or the
// directory takes no new file.
// The file is made with `creation_mode` less the umask, as any new file: the
// Unix metadata's bits when the entry has them, so that they are set again
// only where the umask took some away.
OutputFile* open_output_beneath(const char* dos_path, unsigned start, OutputMode mode,
                                unsigned creation_mode = 0666);

// The same with the whole directory part of the name as the start.
OutputFile* open_output(const char* dos_path, OutputMode mode);

// The packed DOS stamp and the DOS attributes the file gets when it is
// finished (read-only removes the write permission).  Without them it keeps
// the time of its writing and the permissions it was made with.
void set_output_stamp(OutputFile* f, std::uint32_t stamp);
void set_output_attributes(OutputFile* f, unsigned attributes);

// A symbolic link holding `target`, or a hard link to the existing file
// `existing` (found beneath the first `existing_start` characters of its
// name), made under a hidden name and handled as an output file: it takes
// the entry's bytes without writing them and its name when it is finished.
// Returns nullptr when it can't be made, or the name is not one a file could
// take.
OutputFile* open_symlink_beneath(const char* dos_path, unsigned start, const char* target);
OutputFile* open_hard_link_beneath(const char* dos_path, unsigned start, const char* existing,
                                   unsigned existing_start);

// From the Unix metadata: the exact time in UTC and the permission bits
// (masked with 0777) the file gets when it is finished, after its DOS stamp
// and attributes.  A symbolic link gets the time as its own.
void set_output_exact_time(OutputFile* f, std::int64_t seconds, std::uint32_t nanoseconds);
void set_output_permissions(OutputFile* f, unsigned mode);

// Puts one character; false on failure.
bool output_put_char(OutputFile* f, unsigned char c);

// Writes a block; returns the number of bytes written.
std::size_t output_write(OutputFile* f, const void* data, std::size_t n);

// Writes out everything buffered, makes sure the file system has taken it
// (some report a lost write only at the close), sets the stamp and the
// attributes and gives the file its name; false when any of the writing or
// the renaming failed, and the file is then gone.  Done once the data is
// complete and before it is judged, so that no file is called complete
// that did not reach the disk under its name.
bool finish_output(OutputFile* f);

// Finishes the file if that has not been done and frees the handle; false
// when the finishing failed.  The handle is gone afterwards either way.
bool close_output(OutputFile* f);

// Removes a file that was not finished and frees the handle: what stood
// under its name stays as it was.  A finished file stays.
void discard_output(OutputFile* f);
