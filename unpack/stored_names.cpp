#include "unpack/stored_names.h"


namespace unpack {

std::string slash_path(const std::string& stored) {
    std::string path = stored;
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

NameFault output_parts(const std::string& stored, std::vector<std::string>& parts) {
    parts.clear();
    const std::string path = slash_path(stored);
    if (!path.empty() && path[0] == '/') return NameFault::absolute;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return NameFault::drive;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") return NameFault::parent;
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
