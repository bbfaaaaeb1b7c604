// The command line, the options line of the archive comment, the program's
// own file, the banner and the usage text.
#pragma once

#include <cstdint>

#include "platform/process.h"

constexpr unsigned MAX_FILE_SPECS = 64;
constexpr unsigned OPTIONS_LINE_MAX = 79;
constexpr unsigned INSTALL_DIR_SIZE = 510;  // read_line size for the typed directory

// One letter per flag, in the order of the fields below.
extern const char SWITCH_LETTERS[];

struct OptionsRecord {
    // Commands.
    std::uint16_t extract_cmd, list_cmd, test_cmd, verbose_list_cmd, extract_paths_cmd;
    // Switches.
    std::uint16_t show_ansi, ask_directory, skip_time_check, display_program, freshen,
        ungarble, no_indicator, make_dirs, only_new, overwrite, match_paths, skip_security,
        update, skip_extract_prompt, assume_yes, z_switch, quiet, help;
    char switch_char;               // '-' or '/', 0 for none yet
    std::uint16_t end_of_switches;
    std::uint16_t had_arguments;
    const char* password;           // "" when none
    const char* target_dir;         // "" when none; ends in "\\" or ":"
    std::uint16_t target_from_archive;  // target_dir came from the options line
    char* file_specs[MAX_FILE_SPECS];
    unsigned file_spec_count;
    // Derived by the run flow.
    char command;                   // 'E', 'L', 'T', '+', '-'
    std::uint16_t with_paths;
    std::uint16_t verbose;
};

extern OptionsRecord Options;

void classify_argument(char* argument);
void parse_switches(const char* argument);

// Applies the options line when the comment begins with "}}"; returns the
// part of the comment that remains to be shown.
const char* apply_embedded_options(const char* comment);

void find_own_path(char* destination, const char* argv0);
// The same with the DOS version and the 2.11 memory text given, for tests.
void find_own_path_for(char* destination, const char* argv0, DosVersion version,
                       const char* dos211_text);

void print_banner();
void print_usage();
void upcase(char* text);
