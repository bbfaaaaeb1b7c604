/*
 * Decides which entry paths a run handles and remembers what became of each pattern. The
 * constructor keeps the patterns twice, as given for messages and normalized for matching; the
 * four vectors run parallel, one index per pattern. select() and note_excluded() set flags while
 * the entries go by, so unused() and only_excluded() are meant to be asked after the last entry.
 */
#include "unpack/patterns.h"

#include <fnmatch.h>

namespace unpack {

namespace {

// Trailing slashes go first, then each leading "./": "././docs/" becomes "docs". The size limits
// keep a pattern such as "/" from being emptied.
std::string normalized(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    while (p.size() > 2 && p.compare(0, 2, "./") == 0) p.erase(0, 2);
    return p;
}

}  // namespace

bool pattern_selects(const std::string& pattern, const std::string& path) {
    if (::fnmatch(pattern.c_str(), path.c_str(), 0) == 0) return true;
    // Every leading directory part: "a", "a/b" of "a/b/c".
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (::fnmatch(pattern.c_str(), path.substr(0, slash).c_str(), 0) == 0) return true;
    return false;
}

Patterns::Patterns(std::vector<std::string> patterns) : given_(std::move(patterns)) {
    for (const auto& p : given_) patterns_.push_back(normalized(p));
    used_.assign(patterns_.size(), false);
    excluded_.assign(patterns_.size(), false);
}

// An empty list matches nothing here, while select() then takes everything: without --exclude
// nothing may be left out.
bool Patterns::matches(const std::string& path) const {
    for (const auto& p : patterns_)
        if (pattern_selects(p, path)) return true;
    return false;
}

void Patterns::note_excluded(const std::string& path) {
    for (std::size_t i = 0; i < patterns_.size(); ++i)
        if (pattern_selects(patterns_[i], path)) excluded_[i] = true;
}

std::vector<std::string> Patterns::only_excluded() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < given_.size(); ++i)
        if (!used_[i] && excluded_[i]) out.push_back(given_[i]);
    return out;
}

bool Patterns::select(const std::string& path) {
    if (patterns_.empty()) return true;
    bool selected = false;
    // No early exit: given "docs" and "docs/a.txt", the path "docs/a.txt" must mark both, or the
    // second would be reported as unused.
    for (std::size_t i = 0; i < patterns_.size(); ++i)
        if (pattern_selects(patterns_[i], path)) selected = used_[i] = true;
    return selected;
}

std::vector<std::string> Patterns::unused() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < given_.size(); ++i)
        if (!used_[i] && !excluded_[i]) out.push_back(given_[i]);
    return out;
}

}  // namespace unpack
