// Which entries the file specifications select.
#pragma once

#include <cstdint>

#include "state/options.h"

// The specifications of the run, upper-cased, each a heap copy, in the order
// first added; filled once and never freed.
struct SpecList {
    char* items[MAX_FILE_SPECS];
    std::int16_t count;
};
extern SpecList spec_list;

void add_file_spec(const char* spec);
int find_file_spec(const char* spec);  // 1-based, 0 when absent
int match_entry();                     // 1-based number of the first match, 0 for none
int wildcard_match(const char* name, const char* pattern);
unsigned name_part_offset(const char* path);
