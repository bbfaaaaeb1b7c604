/*
 * Turns the setup command extension into facts and those into command text.
 * setup_extension_candidate() recognises the extension for the reader, which hands on its raw
 * bytes; setup_facts_of() parses these again, and setup_command_text() quotes the resulting words
 * for a shell.
 */
#include "unpack/setup_facts.h"

#include <cstring>

#include "zuk/format/crc32.h"
#include "zuk/format/setup_command.h"

namespace unpack {

bool setup_extension_candidate(const ZukHeader&, const unsigned char* data, std::size_t size, std::uint32_t trailer) {
    SetupCommand s;
    return parse_setup_command(data, size, trailer, zuk::format::crc32(data, size), &s);
}

SetupFacts setup_facts_of(const std::optional<ExtendedCandidate>& extension) {
    SetupFacts facts;
    if (const auto& c = extension) {
        SetupCommand s;
        // A missing and an unparsable extension look the same to the caller: `present` stays false
        // and the other fields stay empty.
        if (!parse_setup_command(c->data.data(), c->data.size(), c->trailer,
                                 zuk::format::crc32(c->data.data(), c->data.size()), &s))
            return facts;
        facts.present = true;
        const char* a = s.arguments;
        // The arguments lie back to back, each ended by a zero byte: after "setup" the pointer
        // moves on by 6.
        for (unsigned i = 0; i < s.argument_count; ++i, a += std::strlen(a) + 1) facts.arguments.emplace_back(a);
        facts.licence.assign(s.licence, s.licence_length);
        facts.run_in_target = s.run_in_target();
    }
    return facts;
}

std::string setup_command_text(const SetupFacts& facts) {
    std::string text;
    for (const std::string& word : facts.arguments) {
        if (!text.empty()) text += ' ';
        // An empty word is not plain: it must appear as '' or it would vanish from the command.
        bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789./_-+=:,@%") == std::string::npos;
        if (plain) {
            text += word;
            continue;
        }
        text += '\'';
        // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and opens
        // them again: it's becomes 'it'\''s'.
        for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text += '\'';
    }
    return text;
}

}  // namespace unpack
