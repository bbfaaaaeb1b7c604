// The setup command extension: one extended header of the MAIN header that
// makes a self-extractor an installer.  It names a program of the archive
// and its arguments (an argument vector, never a shell line), an optional
// licence the user must accept first, and where the program runs: in a
// private work directory that is removed afterwards, or in the target
// directory.  docs/setup-command.md is the layout, for any other implementer
// too.
//
// Data of the extended header (E bytes, little-endian):
//
//   offset  size  field
//   0       8     signature "DEVADESC"
//   8       1     version, 1
//   9       1     flags: 0x01 run in the target directory; other bits 0
//   10      1     argument count N, 1 to 255 (the program counts)
//   11      2     argument bytes A: the N arguments, each ended by a NUL
//   13      2     licence length L (0: no licence)
//   15      A     the arguments; the first is the program's stored path
//   15 + A  L     the licence text, no NUL
//
// E is exactly 15 + A + L; the extended header's trailer is the CRC-32 of
// the E bytes.  Everything here is pure: bytes in, fields out, nothing
// trusted that was not checked; no state, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned char SETUP_COMMAND_SIGNATURE[8] = {'D', 'E', 'V', 'A', 'D', 'E', 'S', 'C'};
constexpr std::uint8_t SETUP_COMMAND_VERSION = 1;
constexpr std::size_t SETUP_COMMAND_FIXED_SIZE = 15;
constexpr std::size_t SETUP_COMMAND_MAX_SIZE = 65535;  // what the 2-byte size of an extended header holds
constexpr std::size_t SETUP_ARGUMENTS_MAX = 4096;      // argument bytes, NULs included
constexpr std::size_t SETUP_PROGRAM_MAX = 511;         // the program's path, as a stored name
constexpr std::uint8_t SETUP_FLAG_RUN_IN_TARGET = 0x01;

struct SetupCommand {
    std::uint8_t flags = 0;
    unsigned argument_count = 0;
    const char* arguments = nullptr;  // argument_count NUL-terminated texts, one after the other
    std::size_t arguments_size = 0;
    const char* licence = nullptr;    // licence_length bytes, not NUL-terminated
    std::size_t licence_length = 0;

    bool run_in_target() const { return (flags & SETUP_FLAG_RUN_IN_TARGET) != 0; }
};

// The path of the program inside the extracted tree: the first argument
// less any leading "./".
const char* setup_program_path(const char* first_argument);

// A program path that stays inside the tree: not empty, relative, "/" between
// its parts, no empty, "." or ".." part, no "\\", at most SETUP_PROGRAM_MAX
// characters.
bool setup_program_path_is_sound(const char* path);

// Writes the extension's data into `out` (room for `capacity` bytes) and
// returns its size; 0 when it can't be stored (no program, an unsound
// program path, more than 255 arguments or SETUP_ARGUMENTS_MAX bytes of
// them, a licence holding a NUL, or the whole above `capacity` or
// SETUP_COMMAND_MAX_SIZE).
std::size_t encode_setup_command(const char* const* arguments, unsigned count, const char* licence,
                                 std::size_t licence_length, std::uint8_t flags, unsigned char* out,
                                 std::size_t capacity);

// Takes one extended header apart: its E bytes of data, its trailer and the
// CRC-32 of the data as the caller computed it.  True, with `out` pointing
// into `data`, only when the signature, the version, the sizes, the CRC and
// every field are right; `out` is left as it was otherwise.
bool parse_setup_command(const unsigned char* data, std::size_t size, std::uint32_t trailer,
                         std::uint32_t data_crc, SetupCommand* out);
