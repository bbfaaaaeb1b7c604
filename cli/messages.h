// The common shape of the tools' messages on standard error:
//     devade-unpack: out/A.TXT: No space left on device
//     devade-pack: warning: docs/OLD.TXT: modification time before 1980, ...
#pragma once

#include <string>

namespace cli {

// "PROGRAM: SUBJECT: TEXT" (or "PROGRAM: TEXT" when the subject is empty)
// as one write to standard error, after the progress line is cleared so
// that the message never ends up glued to it.  Subject and text are shown
// as display_text shows outside text (control characters escaped).
void report(const char* program, const std::string& subject, const std::string& text);

}  // namespace cli
