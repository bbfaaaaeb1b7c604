// The system's words for an errno value, as both tools show them after a
// file's name: "devade-unpack: out/A.TXT: No space left on device".
#pragma once

#include <string>

namespace cli {

std::string system_error_text(int error);

}  // namespace cli
