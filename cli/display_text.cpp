/*
 * Walks text one character at a time: the UTF-8 sequence at the current byte is measured and
 * decoded, its code point is judged, and its bytes are then copied or written in hex. A byte that
 * starts no valid sequence is escaped alone, and the walk resumes at the next one. Shortening to a
 * given room works on the escaped result.
 */
#include "cli/display_text.h"

#include <cstdio>

namespace cli {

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
    // The minimum rejects overlong forms: C0 8A decodes to 0x0A, below 0x80, so a line feed can't
    // arrive disguised as two bytes.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

bool shown_escaped(unsigned code, bool keep_line_feeds) {
    if (code == '\n') return !keep_line_feeds;
    return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

void append_hex(std::string& out, unsigned char c) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
}

}  // namespace

std::string display_text(const std::string& text, bool keep_line_feeds) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned code = 0;
        const std::size_t n = utf8_length(text, i, code);
        // After a failed decode `code` may hold a partial value, so `n` has to be tested first.
        if (n == 0 || shown_escaped(code, keep_line_feeds)) {
            // An invalid byte, or a character shown escaped: each of its bytes.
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

std::string display_tail(const std::string& shown, std::size_t room) {
    if (shown.size() <= room) return shown;
    // With "aé" (3 bytes) and room 1, the cut falls on the continuation byte A9 and moves on to
    // the end, giving an empty text.
    std::size_t from = shown.size() - room;
    while (from < shown.size() && (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80) ++from;
    return shown.substr(from);
}

}  // namespace cli
