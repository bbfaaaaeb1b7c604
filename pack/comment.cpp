// The self-extractor splits its options line at spaces and takes each token
// as a command-line argument.  The first token that begins with "-" or "/"
// fixes the switch character; a letter it doesn't know ends every run with
// "Bad switch or command", and so does a carriage return or tab inside a
// switch token; a target directory that leads outside the current directory
// ends every extraction.  These are caught here, when the author can still
// fix them.
#include "pack/comment.h"

#include <algorithm>

#include "zuk/format/stored_names.h"
#include "pack/host_files.h"
#include "pack/messages.h"

namespace pack {

namespace {

constexpr const char* SWITCH_LETTERS = "ELTVXABCDFGIMNOPSUWYZ*?H";
constexpr std::size_t MAX_FILE_SPECS = 64;

std::string without_cr_lf(const Bytes& data) {
    std::string text;
    text.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
        text.push_back(static_cast<char>(data[i]));
    }
    return text;
}

std::string shown_letter(char c) {
    if (c == '\r') return "a carriage return";
    if (c == '\t') return "a tab";
    if (static_cast<unsigned char>(c) < 0x20) return "a control character";
    return std::string("'") + c + "'";
}

void check_options_line(const std::string& line) {
    if (line.size() > OPTIONS_LINE_MAX) {
        throw Failure("the options line of the comment has " + std::to_string(line.size()) +
                      " characters after \"}}\"; the self-extractor reads only " +
                      std::to_string(OPTIONS_LINE_MAX));
    }
    char switch_char = 0;
    bool end_of_switches = false;
    std::size_t specs = 0;
    bool have_target = false;
    std::string target;
    bool writes_nothing = false;  // l, v or t: the target directory is not used
    bool asks_directory = false;  // b: the user may give another one
    std::size_t start = 0;
    while (start < line.size()) {
        if (line[start] == ' ') {
            ++start;
            continue;
        }
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        const std::string token = line.substr(start, end - start);
        start = end;

        if (!end_of_switches && switch_char == 0 && (token[0] == '-' || token[0] == '/')) switch_char = token[0];
        if (!end_of_switches && token[0] == switch_char) {
            if (token.size() == 2 && token[1] == switch_char) {
                end_of_switches = true;
                continue;
            }
            for (std::size_t i = 1; i < token.size(); ++i) {
                char c = token[i];
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                if (std::string(SWITCH_LETTERS).find(c) == std::string::npos) {
                    throw Failure("the options line of the comment holds " + shown_letter(token[i]) +
                                  " in \"" + token + "\", which is no switch letter: every run of the "
                                  "self-extractor would stop with \"Bad switch or command\"");
                }
                if (c == 'G') break;  // the rest of the token is the password
                if (c == 'L' || c == 'V' || c == 'T') writes_nothing = true;
                if (c == 'B') asks_directory = true;
            }
            continue;
        }
        const char last = token.back();
        if (specs == 0 && !have_target && (last == '\\' || last == ':' || last == '/')) {
            have_target = true;
            target = token;
            std::replace(target.begin(), target.end(), '/', '\\');
            continue;
        }
        if (++specs > MAX_FILE_SPECS) {
            throw Failure("the options line of the comment names more than " + std::to_string(MAX_FILE_SPECS) +
                          " files: the self-extractor would stop with \"Too many arguments\"");
        }
    }
    // The self-extractor checks a target directory the archive names as it
    // checks a stored name, and refuses to extract into one that leads
    // outside the current directory (with b the user is asked first and may
    // type another).
    if (have_target && !writes_nothing && !asks_directory &&
        zuk::format::path_fault(target) != zuk::format::PathFault::none) {
        throw Failure("the options line of the comment names the target directory " + target +
                      ", which leads outside the current directory: every run of the self-extractor would stop "
                      "with \"Target directory " + target + " of the archive leads outside the current directory\"");
    }
}

}  // namespace

void check_comment(const std::string& comment) {
    if (comment.find('\0') != std::string::npos)
        throw Failure("the comment holds a NUL byte, which can't be stored");
    if (comment.size() > MAX_COMMENT) {
        throw Failure("the comment has " + std::to_string(comment.size()) +
                      " characters; the self-extractor shows at most " + std::to_string(MAX_COMMENT));
    }
    if (comment.rfind("}}", 0) == 0) check_options_line(comment.substr(2, comment.find('\n') - 2));
}

std::string load_comment(const std::string& path) {
    // Far more than a comment may hold, so that the length check below can
    // say how long it is; nothing of a runaway input is kept.
    const Bytes data = read_input_file(path, "comment", 1 << 20);
    std::string comment = without_cr_lf(data);
    check_comment(comment);
    return comment;
}

}  // namespace pack
