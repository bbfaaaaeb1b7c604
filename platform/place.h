// Where a DOS path lands on the host, found on descriptors.
//
// Extraction starts from a directory: the target directory the user gave, or
// the current one.  That directory is taken by name as given, links and all:
// the user chose it.  Everything below it is looked up beneath it, one
// directory descriptor at a time and never through a symbolic link, so that
// a link swapped in while the program runs can't lead a file elsewhere.
// Every name here comes with `start`, the number of its leading characters
// that name the start directory (a leading drive prefix always counts to
// it); the places found are then acted on with the *at calls.
#pragma once

#include <cstdint>
#include <ctime>

// The host form of a DOS path: "\\" becomes "/", a leading drive prefix is
// dropped.  Returns false when it does not fit.
bool host_path(const char* dos_path, char* dst, unsigned size);

// Host paths are at most a DOS path of 511 characters grown by one "/".
constexpr unsigned HOST_PATH_SIZE = 1024;

// The directory that holds a path's last component, and that component.
struct Place {
    int dir = -1;  // AT_FDCWD for the current directory
    char leaf[HOST_PATH_SIZE];
    // The last component is part of the start directory's own name (a prefix
    // of the target directory), so a link there may be followed.
    bool leaf_in_start = false;

    Place() { leaf[0] = '\0'; }
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
};

// False (errno set) when the start directory can't be opened, or a
// directory on the way below it is missing, is no directory, is a symbolic
// link, or is "..".  A path that names the start directory itself has the
// leaf ".".
bool find_place(const char* dos_path, unsigned start, Place& place);

// How much of a DOS path find_place would take from the directory it found
// last (through the start directory and a walked part ending in a
// separator) rather than walk again; 0 when none of it.  Those directories
// were real directories, no links, when they were walked.
unsigned walked_length(const char* dos_path, unsigned start);
// Lets the directory found last go (at the end of an extraction).
void forget_kept_directory();

// While on (one entry of an extraction), the start directory and the
// directory found last are looked at by the first lookup only: the lookups
// of one entry all see the same current directory.  Turned on anew for each
// entry, off after it; forget_kept_directory turns it off too.
void hold_lookups(bool on);

// For the rest of an extraction run (until forget_kept_directory): what the
// lookups found out about the start directory and the kept directories holds
// from entry to entry as well.  Nothing in the program changes the current
// directory during a run, and a kept directory that is removed meanwhile can
// take no file: the creation that fails in it lets it go (let_go_if_removed),
// and the entry is looked up again from the start.
void hold_lookups_for_run();

// After a creation in `dir` failed: when `dir` is a kept directory that has
// been removed, lets it go with those below it and returns true (a lookup
// made again then walks from the start directory).
bool let_go_if_removed(int dir);

// Within a hold: the path was found to name nothing (so the next look at it
// in the same entry may be spared), and whether it was.
void note_absent(const char* dos_path, unsigned start);
bool known_absent(const char* dos_path, unsigned start);

// Whether the directory is the one found last and lies on a local file
// system whose files report every write error at the write, none at the
// close.
bool writes_before_close(int dir);

// Opens the directory a DOS path names, for reading, never the start
// directory itself and never through a symbolic link (its own name
// included): -1 (errno set) when that fails.
int open_directory_beneath(const char* dos_path, unsigned start);

// Closes a place's directory descriptor (`Place::dir`, and one taken over
// from it): a descriptor shared with the directory found last stays open
// for it.
void release_directory(int fd);

// While set, the directories below the start are walked one by one, as on
// kernels without openat2 (for tests of that walk).
void walk_without_openat2(bool on);

// Packed DOS date and time in local time, and back.
std::uint32_t pack_dos_time(std::time_t t);
std::time_t unpack_dos_time(std::uint32_t stamp);
