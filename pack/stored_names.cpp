/*
 * Turns host names into the "\"-separated names of the archive and finds those that can't be
 * stored or that clash. component_problem judges one name by itself, stored_path_problem judges
 * the path that join_stored built, and check_duplicates compares the finished list. The first two
 * return their finding as text, empty for none; check_duplicates appends to the caller's list and
 * gives its warnings directly.
 */
#include "pack/stored_names.h"

#include <algorithm>
#include <map>

#include "zuk/format/stored_names.h"
#include "pack/messages.h"

namespace pack {

std::string component_problem(const std::string& component) {
    // A "\\" inside a host name would split it into directories on extraction.
    for (const char c : component)
        if (zuk::format::is_stored_separator(c, 0))
            return "its name holds a \"\\\", which would read as a directory separator";
    return "";
}

std::string stored_path_problem(const std::string& stored) {
    using zuk::format::PathFault;
    switch (zuk::format::path_fault(stored)) {
    case PathFault::none: return "";
    case PathFault::absolute: return "its stored path begins with a directory separator";
    case PathFault::drive:
        return "its stored path begins like a drive (\"" + stored.substr(0, 2) + "\"), which the self-extractor "
               "refuses as leading outside the target directory";
    case PathFault::parent: return "its stored path has a \"..\" component";
    }
    return "";
}

std::string join_stored(const std::string& parent, const std::string& component) {
    // An empty parent adds no separator; a leading one would make the path absolute.
    return parent.empty() ? component : parent + "\\" + component;
}

std::string host_form(const std::string& stored) {
    std::string s = stored;
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::string dos_upcase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::vector<std::size_t> check_duplicates(const std::vector<NamedSource>& sources,
                                          std::vector<std::string>* problems) {
    std::vector<std::size_t> dropped;
    std::map<std::string, std::size_t> exact;
    std::map<std::string, std::size_t> folded;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const NamedSource& s = sources[i];
        const auto [it, fresh] = exact.emplace(s.stored_name, i);
        if (!fresh) {
            const NamedSource& first = sources[it->second];
            if (s.is_directory && first.is_directory) {
                // Indexes are added in ascending order, which collect_sources relies on. Only the
                // later directory entry goes; what lies below it stays in the list.
                dropped.push_back(i);  // the trees are merged below one directory
            } else {
                problems->push_back(first.disk_path + " and " + s.disk_path + " would both be stored as " +
                                    host_form(s.stored_name));
            }
            // Keeps an exact duplicate away from the folded map, where it would also be warned
            // about as differing in case.
            continue;
        }
        // "Readme" and "README" both fold to "README", so the second finds the first and gives a
        // warning; both are kept.
        const auto [other, unseen] = folded.emplace(dos_upcase(s.stored_name), i);
        if (!unseen) {
            warn(sources[other->second].disk_path + " and " + s.disk_path +
                 " differ only in case: MS-DOS would take them for one file");
        }
    }
    return dropped;
}

}  // namespace pack
