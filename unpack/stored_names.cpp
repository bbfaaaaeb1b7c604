/*
 * Turns stored names into Linux paths, messages and JSON text. output_parts() first has the
 * format's own rule judge the name as stored and splits it only afterwards, so a name refused by
 * that rule yields a fault and no parts.
 */
#include "unpack/stored_names.h"


#include "zuk/format/stored_names.h"

namespace unpack {

std::string slash_path(const std::string& stored) {
    std::string path = stored;
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

NameFault output_parts(const std::string& stored, std::vector<std::string>& parts) {
    // Cleared before the checks, so that after a fault the caller doesn't find the parts of an
    // earlier name.
    parts.clear();
    // The format's rule, the module's too (zuk/format/stored_names.h).
    switch (zuk::format::path_fault(stored)) {
    case zuk::format::PathFault::none: break;
    case zuk::format::PathFault::absolute: return NameFault::absolute;
    case zuk::format::PathFault::drive: return NameFault::drive;
    case zuk::format::PathFault::parent: return NameFault::parent;
    }
    const std::string path = slash_path(stored);
    std::size_t start = 0;
    // "<=" allows a last pass at the very end of the path, whose empty part is dropped: "a\.\b/"
    // yields "a" and "b".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts.empty() ? NameFault::empty : NameFault::none;
}

const char* name_fault_text(NameFault fault) {
    switch (fault) {
    case NameFault::none: return "";
    case NameFault::empty: return "empty stored name, skipped";
    case NameFault::absolute: return "absolute stored name leads outside the directory, skipped";
    case NameFault::drive: return "stored name with a drive leads outside the directory, skipped";
    case NameFault::parent: return "stored name with \"..\" leads outside the directory, skipped";
    }
    return "";
}

std::string json_string(const std::string& text, bool keep_line_feeds) {
    std::string out = "\"";
    // printable() has already turned other control characters into \xHH, so only a line feed needs
    // its own escape. The byte 0x01 becomes \x01, and its backslash is then doubled to give \\x01.
    for (char c : printable(text, keep_line_feeds)) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace unpack
