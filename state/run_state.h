// The run state every part of the module shares, and the driver's services
// the other parts call.
#pragma once

#include <csetjmp>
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

// While set, fatal_error prints nothing and jumps here instead: for a silent
// look at the archive before the run (driver/setup_run.h).
extern jmp_buf* fatal_trap;

// A clean-up of a room above this one that every ending runs, once its own
// output file is gone (the installer's work directory); nullptr when none.
extern void (*at_program_end)();

// The banner: the module's name and version with `own_name`, the notice that
// it may be passed on with its archive, an empty line.
void print_banner();

// Prints a comment with its control characters shown as "?", all but tab,
// line feed and a carriage return before a line feed.
void show_comment(const char* text);

void on_break();
void on_exit_cleanup();
void poll_keyboard();
void sleep_seconds(unsigned seconds);

// Texts compared without regard to case (answers, file specifications, the
// target directory) are upper-cased first, letters a to z only.
char upcase_char(char c);
void upcase(char* text);
