// Choosing entries by shell-style patterns, as tar takes member names.
//
// A pattern is matched against the whole stored path shown with "/"
// (fnmatch rules without FNM_PATHNAME or FNM_PERIOD: "*" and "?" cross "/"
// and dots; "[...]" classes; "\" quotes the next character; case counts).
// A pattern that matches a directory part of a path also selects everything
// below it: "docs" and "do*" both select "docs/a.txt".  A trailing "/" and a
// leading "./" of a pattern are dropped.  No pattern selects everything.
#pragma once

#include <string>
#include <vector>

namespace unpack {

class Patterns {
public:
    explicit Patterns(std::vector<std::string> patterns);

    bool empty() const { return patterns_.empty(); }

    // True when the path is selected; every pattern that selects it is
    // marked as used.
    bool select(const std::string& slash_path);

    // True when some pattern selects the path, without marking any.
    bool matches(const std::string& slash_path) const;

    // For a path that --exclude leaves out: notes the patterns that would
    // have selected it, so that one whose every match was excluded can be
    // told apart from one that matched nothing.
    void note_excluded(const std::string& slash_path);

    // The patterns, as given, that selected nothing, and of those the ones
    // that matched only excluded paths.
    std::vector<std::string> unused() const;
    std::vector<std::string> only_excluded() const;

private:
    std::vector<std::string> given_;
    std::vector<std::string> patterns_;
    std::vector<bool> used_;
    std::vector<bool> excluded_;
};

// One pattern against one path (or a leading directory part of it).
bool pattern_selects(const std::string& pattern, const std::string& slash_path);

}  // namespace unpack
