// Progress of the entry being tested or extracted: a percentage on the
// console, or the outside display program with -d.
#pragma once

#include <cstdint>

// 64-bit counts: a large entry holds 2^31 bytes and more.
void show_progress(std::int64_t bytes_done);
