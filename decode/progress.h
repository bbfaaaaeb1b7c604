// Progress of the entry being tested or extracted: the data path reports the
// bytes done against `progress_total` (decode/data_path.h); the display
// (commands/progress.cpp) shows them as a percentage on the console, or
// through the outside display program with -d.
#pragma once

#include <cstdint>

// 64-bit counts: a large entry holds 2^31 bytes and more.
void show_progress(std::int64_t bytes_done);
