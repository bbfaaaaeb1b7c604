// What the Unix metadata asks of the host beyond output files: a directory's
// permission bits and time, once everything inside it is written, the bits
// the host gives for a stored mode, and which directories a run made.
#pragma once

#include <cstdint>

// A directory as the file system knows it, whatever name it is reached by.
struct DirectoryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The identity of the directory `dos_path`, found beneath its first `start`
// characters as in platform/file_system.h; false when no directory (or a
// symbolic link) stands there.
bool directory_identity(const char* dos_path, unsigned start, DirectoryIdentity* identity);

// The permission bits an extracted file or directory gets for its stored
// `mode`, as tar gives them: for root the stored bits, for any other user
// the stored bits less the umask.  A file never gets set-user-ID,
// set-group-ID or sticky; a directory keeps sticky and set-group-ID (the
// files made in it take its group) but never gets set-user-ID.
unsigned file_mode_to_apply(unsigned mode);

// The bits the umask takes from every file made (asked once per run: nothing
// in the program changes it).
unsigned creation_umask();
unsigned directory_mode_to_apply(unsigned mode);

// Sets the permission bits (as given: see directory_mode_to_apply) and the
// modification and access time (UTC) of the directory `dos_path`, found
// beneath its first `start` characters as in platform/file_system.h; never
// the start directory itself, never through a symbolic link, and only when
// the directory found is still `identity`.
bool set_directory_metadata(const char* dos_path, unsigned start, const DirectoryIdentity& identity, unsigned mode,
                            std::int64_t seconds, std::uint32_t nanoseconds);
