// File selection: the run's list of file specifications and the DOS-style
// wildcard rules that decide whether the current entry is wanted.
#include "commands/file_selection.h"

#include <cstdlib>
#include <cstring>

#include "archive/header.h"
#include "state/run_state.h"

SpecList spec_list;

void add_file_spec(const char* spec) {
    if (find_file_spec(spec) != 0) return;
    // The command line takes at most MAX_FILE_SPECS, so this only guards the
    // table.
    if (spec_list.count >= static_cast<std::int16_t>(MAX_FILE_SPECS)) fatal_error("Too many arguments");
    const std::size_t size = std::strlen(spec) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) fatal_error("Out of memory");
    std::memcpy(copy, spec, size);
    spec_list.items[spec_list.count++] = copy;
}

int find_file_spec(const char* spec) {
    for (int i = 0; i < spec_list.count; ++i) {
        if (std::strcmp(spec_list.items[i], spec) == 0) return i + 1;
    }
    return 0;
}

int match_entry() {
    const char* name = CurrentHeader.name;
    const char* name_part = CurrentHeader.name_part != nullptr ? CurrentHeader.name_part : name;
    for (int i = 0; i < spec_list.count; ++i) {
        const char* spec = spec_list.items[i];
        const unsigned n = name_part_offset(spec);
        if (!Options.match_paths && n == 0) {
            // No directory part: the entry may live in any directory.
            if (wildcard_match(name_part, spec)) return i + 1;
            continue;
        }
        // The directory part must be the entry's stored directory exactly,
        // case included.
        if (n == CurrentHeader.file_spec_position && std::strncmp(spec, name, n) == 0 &&
            wildcard_match(name_part, spec + n)) {
            return i + 1;
        }
    }
    return 0;
}

int wildcard_match(const char* name, const char* pattern) {
    // "*.*" takes every name, with any number of dots or none.
    if (std::strcmp(pattern, "*.*") == 0) return 1;
    while (*pattern != '\0') {
        switch (*pattern) {
            case '*':
                // A star covers the rest of the current name component: up to
                // the next dot or the end, in the name and in the pattern.
                while (*name != '\0' && *name != '.') ++name;
                while (*pattern != '\0' && *pattern != '.') ++pattern;
                continue;
            case '?':
                // A question mark takes one character, but never a dot; at a
                // dot or the end it takes nothing.
                if (*name != '\0' && *name != '.') ++name;
                ++pattern;
                continue;
            case '.':
                // A dot in the pattern also matches a name without extension.
                if (*name == '\0') {
                    ++pattern;
                    continue;
                }
                break;
            default:
                break;
        }
        if (upcase_char(*name) != upcase_char(*pattern)) return 0;
        ++name;
        ++pattern;
    }
    return *name == '\0' ? 1 : 0;
}

unsigned name_part_offset(const char* path) {
    // The name starts after the last directory separator or drive colon.
    const char* last_backslash = std::strrchr(path, '\\');
    const char* last_colon = std::strrchr(path, ':');
    const char* last = last_backslash;
    if (last_colon != nullptr && (last == nullptr || last_colon > last)) last = last_colon;
    return last == nullptr ? 0 : static_cast<unsigned>(last - path + 1);
}
