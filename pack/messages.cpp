// Messages on standard error.  A progress line may stand on the terminal; it
// is cleared first so that a message never ends up glued to it.  Messages
// carry file names, so they are shown as the tools show any outside text.
#include "pack/messages.h"

#include <cstdio>
#include <cstring>

#include "cli/display_text.h"
#include "pack/progress.h"

namespace pack {

void say(const std::string& text) {
    clear_progress_line();
    std::fprintf(stderr, "%s: %s\n", PROGRAM, cli::display_text(text).c_str());
}

void warn(const std::string& text) { say("warning: " + text); }

std::string system_error_text(int error) { return std::strerror(error); }

}  // namespace pack
