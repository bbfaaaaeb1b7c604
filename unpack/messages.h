// How the tool talks: listings on standard output, everything else (errors,
// warnings, questions' answers' echoes, the progress bar) on standard error
// as "devade-unpack: SUBJECT: reason".
#pragma once

#include <string>

#include "cli/system_error.h"

namespace unpack {

inline constexpr const char* PROGRAM = "devade-unpack";

// "devade-unpack: SUBJECT: TEXT" (or "devade-unpack: TEXT" when the subject
// is empty) on standard error.  Both are shown through printable(): the
// text may quote names and arguments too.
void report(const std::string& subject, const std::string& text);

// The system's text for an errno value.
using cli::system_error_text;

// Standard output, buffered; flushed before every report so that the two
// streams keep their order on one terminal.  flush_out() is false once any
// write to standard output has failed.
void write_out(const std::string& text);
bool flush_out();
int output_error();  // errno of the failed write

}  // namespace unpack
