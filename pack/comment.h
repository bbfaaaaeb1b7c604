// The archive comment: shown by the self-extractor at the start of every run;
// a first line "}}ARGUMENTS" gives it arguments when it is run without any.
#pragma once

#include <cstddef>
#include <string>

namespace pack {

inline constexpr std::size_t MAX_COMMENT = 2047;     // the self-extractor shows no more
inline constexpr std::size_t OPTIONS_LINE_MAX = 79;  // it reads no more options than this

// The comment from `path` ("-": standard input), with CR LF line ends as LF.
// Throws Failure when it can't be stored or its options line would make every
// run of the self-extractor fail.
std::string load_comment(const std::string& path);

// The same checks on a comment's text.
void check_comment(const std::string& comment);

}  // namespace pack
