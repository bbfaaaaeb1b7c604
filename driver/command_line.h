// The command line and the options line of the archive comment, turned into
// `Options` (state/options.h); the program's own file; the usage text.
#pragma once

#include "platform/process.h"

constexpr unsigned OPTIONS_LINE_MAX = 79;

// One letter per flag of `Options`, in the order of its fields.
extern const char SWITCH_LETTERS[];

void classify_argument(char* argument);
void parse_switches(const char* argument);

// Applies the options line when the comment begins with "}}"; returns the
// part of the comment that remains to be shown.
const char* apply_embedded_options(const char* comment);

void find_own_path(char* destination, const char* argv0);
// The same with the DOS version and the 2.11 memory text given, for tests.
void find_own_path_for(char* destination, const char* argv0, DosVersion version,
                       const char* dos211_text);

void print_usage();
