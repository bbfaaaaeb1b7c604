// The run state every part of the module shares, and the driver's services
// the other parts call.
#pragma once

#include <cstdint>

struct OutputFile;

constexpr unsigned PATH_SIZE = 512;  // 511 characters and a NUL

extern char own_path[PATH_SIZE];
extern const char* own_name;         // inside own_path, after its last separator
extern std::uint16_t banner_shown;
extern std::int32_t error_count;  // wider than DOS had: 65536 errors must not read as none
extern std::int32_t file_count;
extern OutputFile* output_file;      // the file being extracted, or nullptr
extern char output_name[PATH_SIZE];  // its name while it is written, else ""

// Prints the banner and the archive line if they have not been shown, then a
// line feed, the message and a line feed, and ends with exit code 1.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The banner: the module's name and version with `own_name`, the notice that
// it may be passed on with its archive, an empty line.
void print_banner();

// Prints a comment with control bytes other than tab, line feed and carriage
// return shown as "?".
void show_comment(const char* text);

void on_break();
void on_exit_cleanup();
void poll_keyboard();
void sleep_seconds(unsigned seconds);

// Texts compared without regard to case (answers, file specifications, the
// target directory) are upper-cased first, letters a to z only.
char upcase_char(char c);
void upcase(char* text);
