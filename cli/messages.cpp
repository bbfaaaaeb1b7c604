#include "cli/messages.h"

#include "cli/progress_meter.h"
#include "cli/write_all.h"

namespace cli {

void report(const char* program, const std::string& subject, const std::string& text) {
    std::string line = program;
    line += ": ";
    if (!subject.empty()) line += subject + ": ";
    line += text;
    line += '\n';
    clear_progress_line();
    write_all(2, line);
}

}  // namespace cli
