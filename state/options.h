// `Options`: the commands and switches of the run, its password, target
// directory and file specifications, and what the run flow derives from
// them.  The driver fills it from the command line and the options line of
// the archive comment (driver/command_line.cpp) and settles the derived
// fields; every room below only reads it.
#pragma once

#include <cstdint>

constexpr unsigned MAX_FILE_SPECS = 64;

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
