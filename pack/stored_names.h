// The names entries are stored under, and the rules they must follow:
// "\\" separates directories, a stored path whose second character is ":"
// reads as a drive (zuk/format/stored_names.h has the rules every reader
// applies), and the self-extractor holds at most 511 characters of a path.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pack {

inline constexpr std::size_t MAX_STORED_NAME = 511;

// Why one component of a host path can't be stored, or "" when it can.
std::string component_problem(const std::string& component);

// Why a whole stored path would be refused on extraction (it starts like a
// drive, for one: "a:b" does, "a\\b:c" does not), or "" when it is safe.
std::string stored_path_problem(const std::string& stored);

// parent\component, or component alone at the top.
std::string join_stored(const std::string& parent, const std::string& component);

// The stored name with "/" for messages and pattern matching on the host.
std::string host_form(const std::string& stored);

// Upper-cased a to z only, as MS-DOS compares names.
std::string dos_upcase(std::string text);

struct NamedSource {
    std::string stored_name;
    std::string disk_path;
    bool is_directory;
};

// Checks the names of all entries against each other.  Returns the indexes
// to drop (a directory stored twice, from two trees merged) and adds a
// problem for two things stored under one name; two names that differ only
// in case give a warning.
std::vector<std::size_t> check_duplicates(const std::vector<NamedSource>& sources,
                                          std::vector<std::string>* problems);

}  // namespace pack
