// Text from outside the program (stored names, file names, comments) as the
// Linux tools show it on a terminal.  A terminal acts on control characters
// and a name could move the cursor, rewrite the title or clear the screen;
// bidirectional overrides would show a name in another order than it has.
#pragma once

#include <string>

namespace cli {

// Valid UTF-8 as it is; every control character (C0, DEL, C1, in raw bytes
// or in their UTF-8 form), every bidirectional embedding, override and
// isolate (U+202A to U+202E, U+2066 to U+2069) and every byte that is not
// part of valid UTF-8 as \xHH, one for each of its bytes.  With
// `keep_line_feeds` (comments) a line feed stays.
std::string display_text(const std::string& text, bool keep_line_feeds = false);

// At most the last `room` bytes of an already shown text, cut so that it
// starts at the beginning of a character: a cut UTF-8 sequence would leave
// bytes in the range of the C1 controls.
std::string display_tail(const std::string& shown, std::size_t room);

}  // namespace cli
