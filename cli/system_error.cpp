/*
 * Turns an errno value into text by copying strerror's message.
 */
#include "cli/system_error.h"

#include <cstring>

namespace cli {

std::string system_error_text(int error) { return std::strerror(error); }

}  // namespace cli
