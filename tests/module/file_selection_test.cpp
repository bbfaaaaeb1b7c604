// File specifications: the list, the DOS wildcard rules and the path rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/header.h"
#include "commands/file_selection.h"
#include "state/options.h"

namespace {

void clear_spec_list() {
    for (int i = 0; i < spec_list.count; ++i) {
        std::free(spec_list.items[i]);
        spec_list.items[i] = nullptr;
    }
    spec_list.count = 0;
}

void set_entry(const char* name, unsigned file_spec_position) {
    std::memset(&CurrentHeader, 0, sizeof CurrentHeader);
    std::snprintf(CurrentHeader.name, sizeof CurrentHeader.name, "%s", name);
    CurrentHeader.file_spec_position = static_cast<std::uint16_t>(file_spec_position);
    const std::size_t length = std::strlen(CurrentHeader.name);
    CurrentHeader.name_part = CurrentHeader.name + (file_spec_position <= length ? file_spec_position : length);
}

struct WildcardCase {
    const char* name;
    const char* pattern;
    int expected;
};

const WildcardCase WILDCARD_CASES[] = {
    // "*.*" takes everything.
    {"README", "*.*", 1},
    {"A.TAR.GZ", "*.*", 1},
    {"", "*.*", 1},
    {".profile", "*.*", 1},
    // A lone star, or star and dot: names without a dot.
    {"README", "*", 1},
    {"READ.ME", "*", 0},
    {"README", "*.", 1},
    {"READ.ME", "*.", 0},
    {"", "*", 1},
    // The star stops at the next dot of the name.
    {"FOO", "FOO.*", 1},
    {"FOO.C", "FOO.*", 1},
    {"FOO.", "FOO.*", 1},
    {"FOO.TAR.GZ", "FOO.*", 0},
    {"FOOD.C", "FOO.*", 0},
    {"A.TAR.GZ", "*.GZ", 0},
    {"A.GZ", "*.GZ", 1},
    {"A.TAR.GZ", "*.*.*", 1},
    {"A.TAR.GZ", "?.???.??", 1},
    // Characters between a star and the next dot are ignored.
    {"AXYZ.TXT", "A*B.TXT", 1},
    {"A.TXT", "A*B.TXT", 1},
    {"B.TXT", "A*B.TXT", 0},
    {"AB.DOC", "A*B.TXT", 0},
    // A question mark takes one character other than a dot, or nothing.
    {"FOO.TXT", "FOO?.TXT", 1},
    {"FOOD.TXT", "FOO?.TXT", 1},
    {"FOODS.TXT", "FOO?.TXT", 0},
    {"F.C", "????????.???", 1},
    {"ABCDEFGH.XYZ", "????????.???", 1},
    {"ABCDEFGH", "????????.???", 1},
    {"ABCDEFGHI.XYZ", "????????.???", 0},
    {"ABC.WXYZ", "????????.???", 0},
    {"A", "A?", 1},
    // A dot in the pattern matches the end of a name without extension.
    {"FOO", "FOO.", 1},
    {"FOO", "FOO.TXT", 0},
    {"FOO", "FOO...", 1},
    // ASCII letters in any case; other bytes exactly.
    {"readme.txt", "READ*.*", 1},
    {"README.TXT", "read*.txt", 1},
    {"\xe4.TXT", "\xc4.TXT", 0},
    {"\xe4.TXT", "\xe4.txt", 1},
    // Plain text must match completely.
    {"FOO.TXT", "FOO.TX", 0},
    {"FOO.TX", "FOO.TXT", 0},
    {"FOO.TXT", "", 0},
    {"", "", 1},
    {"", "A", 0},
};

TEST(Wildcard, DosRules) {
    for (const auto& c : WILDCARD_CASES) {
        EXPECT_EQ(wildcard_match(c.name, c.pattern), c.expected)
            << "name \"" << c.name << "\" pattern \"" << c.pattern << "\"";
    }
}

TEST(NamePartOffset, AfterTheLastBackslashOrColon) {
    const struct {
        const char* path;
        unsigned expected;
    } cases[] = {
        {"*.*", 0},          {"", 0},         {"C:*.*", 2},       {"A\\B\\*.*", 4},
        {"DOCS\\", 5},       {"C:\\X\\Y", 5}, {"A\\B:C", 4},      {"\\", 1},
        {"C:", 2},           {"DIR/NAME", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(name_part_offset(c.path), c.expected) << c.path;
}

TEST(SpecList, DuplicatesAreDroppedAndNumbersFollowTheList) {
    clear_spec_list();
    add_file_spec("A.TXT");
    add_file_spec("*.C");
    add_file_spec("A.TXT");
    add_file_spec("B.TXT");
    EXPECT_EQ(spec_list.count, 3);
    EXPECT_EQ(find_file_spec("A.TXT"), 1);
    EXPECT_EQ(find_file_spec("*.C"), 2);
    EXPECT_EQ(find_file_spec("B.TXT"), 3);
    EXPECT_EQ(find_file_spec("a.txt"), 0);  // compared exactly; the caller upper-cases
    EXPECT_EQ(find_file_spec("A.TX"), 0);

    // The list keeps copies of its own.
    char spec[] = "MINE.TXT";
    add_file_spec(spec);
    spec[0] = 'X';
    EXPECT_EQ(find_file_spec("MINE.TXT"), 4);

    Options.match_paths = 0;
    set_entry("B.TXT", 0);
    EXPECT_EQ(match_entry(), 3);
    clear_spec_list();
}

struct MatchCase {
    std::vector<const char*> specs;
    std::uint16_t match_paths;
    const char* name;
    unsigned file_spec_position;
    int expected;
};

const MatchCase MATCH_CASES[] = {
    // Without -p a bare name matches in any directory.
    {{"*.*"}, 0, "README", 0, 1},
    {{"*.*"}, 0, "DOCS\\SUB\\README", 9, 1},
    {{"*.TXT"}, 0, "DOCS\\README.TXT", 5, 1},
    {{"*.C", "*.TXT"}, 0, "DOCS\\README.TXT", 5, 2},
    {{"*.C", "*.H"}, 0, "DOCS\\README.TXT", 5, 0},
    // With -p a bare name matches only entries stored without directory.
    {{"*.*"}, 1, "README", 0, 1},
    {{"*.*"}, 1, "DOCS\\README", 5, 0},
    // A directory part must equal the stored directory exactly.
    {{"DOCS\\*.*"}, 0, "DOCS\\README", 5, 1},
    {{"DOCS\\*.*"}, 1, "DOCS\\README", 5, 1},
    {{"DOCS\\*.*"}, 0, "DOCS\\SUB\\README", 9, 0},
    {{"DOCS\\*.*"}, 0, "README", 0, 0},
    {{"DOCS\\*.*"}, 0, "docs\\README", 5, 0},   // directory case is exact
    {{"DOCS\\*.*"}, 0, "XOCS\\README", 5, 0},
    {{"DOCS\\read*.*"}, 0, "DOCS\\readme", 5, 1},  // the name part in any case
    // The position is the header's, not the name's.
    {{"DOCS\\*.*"}, 0, "DOCS\\README", 0, 0},
    {{"*.*"}, 1, "DOCS\\README", 0, 1},
    // An empty name part selects only an entry with an empty name part.
    {{"DOCS\\"}, 0, "DOCS\\", 5, 1},
    {{"DOCS\\"}, 0, "DOCS\\A", 5, 0},
    // A drive is a directory part of two characters.
    {{"C:*.*"}, 0, "C:README", 2, 1},
    {{"C:*.*"}, 0, "D:README", 2, 0},
    {{"C:*.*"}, 0, "README", 0, 0},
    // No specification at all selects nothing.
    {{}, 0, "README", 0, 0},
};

TEST(MatchEntry, SpecificationsAgainstTheCurrentHeader) {
    for (const auto& c : MATCH_CASES) {
        clear_spec_list();
        for (const char* spec : c.specs) add_file_spec(spec);
        Options.match_paths = c.match_paths;
        set_entry(c.name, c.file_spec_position);
        EXPECT_EQ(match_entry(), c.expected)
            << c.name << " at " << c.file_spec_position << (c.match_paths ? " with -p" : "");
    }
    Options.match_paths = 0;
    clear_spec_list();
}

TEST(MatchEntry, PositionBeyondTheNameStaysInside) {
    // A header may claim a position past the end of its name; the directory
    // comparison must stop at the name's end.
    clear_spec_list();
    add_file_spec("AB\\*.*");
    Options.match_paths = 0;
    set_entry("A", 3);
    EXPECT_EQ(match_entry(), 0);
    clear_spec_list();
}

}  // namespace
