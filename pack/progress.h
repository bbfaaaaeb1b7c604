// The user's view of the work: a progress line on standard error while it
// goes on (only when that is a terminal), and a summary at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/progress_meter.h"

namespace pack {

// Switches the progress line on or off for the run; `total_bytes` counts as 100 %.
void start_progress(bool enabled, std::uint64_t total_bytes, std::size_t entries);

// Entry `index` (from 0) begins; `bytes_done` came before it.
void show_progress(std::size_t index, const std::string& name, std::uint64_t bytes_done, std::uint64_t size);

// Within the entry last begun, `bytes_read` of its file are done (a large
// file is read in pieces); redrawn at most ten times a second.
void advance_progress(std::uint64_t bytes_read);

// Removes the progress line, if one is shown, so the terminal is clean.
using cli::clear_progress_line;

struct PackStats {
    std::size_t files = 0;
    std::size_t directories = 0;
    std::uint64_t bytes_in = 0;   // the files' sizes
    std::uint64_t bytes_out = 0;  // the entries' stored data
    std::uint64_t output_size = 0;
};

// "OUTPUT: 3 files, 1 directory, 1234 bytes in, 567 bytes out, ratio 0.459"
// (the ratio is out over in, as the self-extractor's listing shows it).
void print_summary(const std::string& output, const PackStats& stats);

}  // namespace pack
