// Progress of the entry being tested or extracted: a percentage on the
// console, or the outside display program with -d.
#pragma once

#include <cstdint>

void show_progress(std::int32_t bytes_done);
