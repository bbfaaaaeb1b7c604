#include "pack/setup_command.h"

#include "zuk/format/setup_command.h"
#include "pack/host_files.h"
#include "pack/messages.h"
#include "pack/stored_names.h"

namespace pack {

namespace {

// The longest licence the extension leaves room for beside a short command.
constexpr std::size_t LICENCE_LIMIT = SETUP_COMMAND_MAX_SIZE - SETUP_COMMAND_FIXED_SIZE - 1024;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The length of the UTF-8 sequence at `p` (at most `left` bytes), 0 when it
// is not one: overlong forms, surrogates and values above U+10FFFF are not.
std::size_t utf8_length(const unsigned char* p, std::size_t left) {
    const unsigned c = p[0];
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned value;
    if ((c & 0xE0) == 0xC0) n = 2, value = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 3, value = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 4, value = c & 0x07;
    else return 0;
    if (n > left) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = value << 6 | (p[i] & 0x3F);
    }
    static const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::vector<std::string> split_command(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (is_blank(c)) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\\') {
            if (++i == command.size()) throw UsageError("--run: the command ends with a backslash");
            if (command[i] != '\n') word += command[i];  // a backslash and a line feed join lines
        } else if (c == '\'') {
            const std::size_t end = command.find('\'', i + 1);
            if (end == std::string::npos) throw UsageError("--run: a ' quote is not closed");
            word.append(command, i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == command.size()) throw UsageError("--run: a \" quote is not closed");
                const char d = command[i];
                if (d == '"') break;
                if (d == '\\' && i + 1 < command.size() && std::string("$`\"\\\n").find(command[i + 1]) != std::string::npos) {
                    if (command[++i] != '\n') word += command[i];
                    continue;
                }
                word += d;
            }
        } else {
            word += c;
        }
    }
    if (in_word) words.push_back(word);
    if (words.empty()) throw UsageError("--run: the command is empty");
    return words;
}

std::string load_licence(const std::string& path) {
    const Bytes data = read_input_file(path, "licence", LICENCE_LIMIT + 1);
    if (data.empty()) throw Failure(path + ": the licence is empty");
    if (data.size() > LICENCE_LIMIT)
        throw Failure(path + ": the licence is longer than " + std::to_string(LICENCE_LIMIT) + " bytes");
    for (std::size_t i = 0; i < data.size();) {
        const unsigned char c = data[i];
        if (c == 0) throw Failure(path + ": the licence is not text (it holds a NUL byte)");
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F)
            throw Failure(path + ": the licence is not text (control character " + std::to_string(c) + " at byte " +
                          std::to_string(i) + ")");
        const std::size_t n = utf8_length(&data[i], data.size() - i);
        if (n == 0) throw Failure(path + ": the licence is not text (no UTF-8 at byte " + std::to_string(i) + ")");
        i += n;
    }
    return std::string(data.begin(), data.end());
}

void check_setup_program(const std::vector<std::string>& words, const std::vector<SourceItem>& items) {
    const std::string program = setup_program_path(words[0].c_str());
    if (!setup_program_path_is_sound(program.c_str()))
        throw Failure("--run: '" + words[0] + "' is not a path inside the packed tree");
    for (const SourceItem& item : items) {
        if (host_form(item.stored_name) != program) continue;
        if (item.is_directory || item.is_symlink || item.info.kind != FileKind::regular)
            throw Failure("--run: '" + words[0] + "' is not a regular file of the packed tree");
        if ((item.info.mode & 0111) == 0)
            throw Failure("--run: '" + words[0] + "' is not executable (chmod +x it before packing)");
        if (item.text) throw Failure("--run: '" + words[0] + "' is packed as text; its line ends would change");
        return;
    }
    throw Failure("--run: '" + words[0] + "' is not a file of the packed tree");
}

std::vector<std::uint8_t> setup_extension(const std::vector<std::string>& words, const std::string& licence,
                                          bool run_in_target) {
    std::vector<const char*> arguments;
    for (const std::string& w : words) {
        if (w.find('\0') != std::string::npos) throw Failure("--run: an argument holds a NUL byte");
        arguments.push_back(w.c_str());
    }
    if (arguments.size() > 255) throw Failure("--run: more than 255 words");
    std::vector<std::uint8_t> data(SETUP_COMMAND_MAX_SIZE);
    const std::size_t size =
        encode_setup_command(arguments.data(), static_cast<unsigned>(arguments.size()), licence.data(), licence.size(),
                             run_in_target ? SETUP_FLAG_RUN_IN_TARGET : 0, data.data(), data.size());
    if (size == 0)
        throw Failure("--run: the command and the licence don't fit the header (at most " +
                      std::to_string(SETUP_ARGUMENTS_MAX) + " bytes of command)");
    data.resize(size);
    return data;
}

}  // namespace pack
