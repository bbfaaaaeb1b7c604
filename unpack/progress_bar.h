// The progress bar on standard error while a terminal shows it: bytes done
// of the total, the rate, and the time left.  Redrawn at most ten times a
// second over one line; cleared before any other text goes to the terminal.
#pragma once

#include <cstdint>
#include <string>

#include "cli/progress_meter.h"

namespace unpack {

// Turns the bar on (only when standard error is a terminal) with the total
// bytes the run will produce; 0 when it is not known (standard input), then
// the bar shows bytes and rate only.
void start_progress(std::uint64_t total);

// Adds bytes done; cheap enough to call for every block.
void advance_progress(std::uint64_t bytes);

// Removes the bar's line, if one is shown.
using cli::clear_progress_line;

// The bar's text for a state, at most `width` columns (for the tests).
std::string progress_text(std::uint64_t done, std::uint64_t total, double seconds, unsigned width);

}  // namespace unpack
