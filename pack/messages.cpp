// Messages on standard error.  A progress line may stand on the terminal; it
// is cleared first so that a message never ends up glued to it.  Messages
// carry file names, so they are shown as the tools show any outside text.
#include "pack/messages.h"

#include "cli/messages.h"

namespace pack {

void say(const std::string& text) { cli::report(PROGRAM, "", text); }

void warn(const std::string& text) { say("warning: " + text); }

}  // namespace pack
