// Stored names as a Linux user sees them: "/" between the parts, and the
// parts on disk only when they stay below the output directory.
#pragma once

#include <string>
#include <vector>

#include "cli/display_text.h"

namespace unpack {

// The stored name with every separator ("\" always; "/" too, which is one
// on Linux) shown as "/".  Patterns are matched against this text.
std::string slash_path(const std::string& stored);

enum class NameFault {
    none,
    empty,        // nothing left once empty and "." parts are dropped
    absolute,     // begins with a separator
    drive,        // begins with a drive: any first character and ":"
    parent,       // has a ".." part
};

// The parts of the output path below the output directory; empty and "."
// parts are dropped ("a//b", "./a" name "a/b", "a").
NameFault output_parts(const std::string& stored, std::vector<std::string>& parts);

const char* name_fault_text(NameFault fault);

// A text for the terminal, as every tool shows one (cli::display_text):
// valid UTF-8 as it is, every control character (C0, DEL, C1), every
// bidirectional override and every byte that is not part of valid UTF-8 as
// \xHH.  Stored names never hold a "\" (it separates parts), so the form
// can't be mistaken for a name.  With `keep_line_feeds` (comments) a line
// feed stays.
inline std::string printable(const std::string& text, bool keep_line_feeds = false) {
    return cli::display_text(text, keep_line_feeds);
}

// The same text as a JSON string, quotes included: printable() first, then
// the JSON escapes for "\", the quote and a kept line feed.
std::string json_string(const std::string& text, bool keep_line_feeds = false);

}  // namespace unpack
