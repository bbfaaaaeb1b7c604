#include "unpack/stored_names.h"

#include <cstdio>

#include "format/stored_names.h"

namespace unpack {

std::string slash_path(const std::string& stored) {
    std::string path = stored;
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

NameFault output_parts(const std::string& stored, std::vector<std::string>& parts) {
    parts.clear();
    // The format's rule, the module's too (format/stored_names.h).
    switch (zuk::format::path_fault(stored)) {
    case zuk::format::PathFault::none: break;
    case zuk::format::PathFault::absolute: return NameFault::absolute;
    case zuk::format::PathFault::drive: return NameFault::drive;
    case zuk::format::PathFault::parent: return NameFault::parent;
    }
    const std::string path = slash_path(stored);
    std::size_t start = 0;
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

namespace {

// Length of the valid UTF-8 sequence at text[i] (shortest form, no
// surrogates, at most U+10FFFF), or 0.
std::size_t utf8_length(const std::string& text, std::size_t i, unsigned& code) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned b0 = byte(i);
    std::size_t n;
    unsigned min;
    if (b0 < 0x80) {
        code = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 2, code = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, code = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, code = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

void append_hex(std::string& out, unsigned char c) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
}

}  // namespace

std::string printable(const std::string& text, bool keep_line_feeds) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned code = 0;
        const std::size_t n = utf8_length(text, i, code);
        const bool control = (code < 0x20 && !(keep_line_feeds && code == '\n')) || code == 0x7F || (code >= 0x80 && code <= 0x9F);
        if (n == 0 || control) {
            // An invalid byte, or a control character: each of its bytes.
            const std::size_t count = n == 0 ? 1 : n;
            for (std::size_t k = 0; k < count; ++k) append_hex(out, static_cast<unsigned char>(text[i + k]));
            i += count;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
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
