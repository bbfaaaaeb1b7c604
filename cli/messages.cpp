#include "cli/messages.h"

#include "cli/display_text.h"
#include "cli/progress_meter.h"
#include "cli/write_all.h"

namespace cli {

void report(const char* program, const std::string& subject, const std::string& text) {
    std::string line = program;
    line += ": ";
    // Outside text (names, a comment's words, a system's message) never
    // reaches the terminal with its control characters.
    if (!subject.empty()) line += display_text(subject) + ": ";
    line += display_text(text);
    line += '\n';
    clear_progress_line();
    write_all(2, line);
}

}  // namespace cli
