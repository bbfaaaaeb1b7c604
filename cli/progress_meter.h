// The progress line both tools keep on standard error while a terminal shows
// it: its figures in one system of units, its redraw pace, and the line
// itself, drawn over in place and cleared before any other text goes there.
// What the line says is each tool's own (pack/progress.cpp,
// unpack/progress_bar.cpp).
#pragma once

#include <string>

namespace cli {

// At most this often a line is drawn again.
inline constexpr double PROGRESS_REDRAW_SECONDS = 0.1;

// Seconds on the monotonic clock, for rates and the redraw pace.
double progress_clock();

// "512 B", "20.0 KiB", "1.5 GiB": binary units with one decimal, and the
// next unit once the figure would show 1024.0.
std::string byte_amount(double bytes);

// "0:42", "1:02:03"; "-:--" for a negative time (none known yet) or one of
// 100 hours and more.
std::string duration_text(double seconds);

// Shows `text` as the progress line, over the one shown before.
void draw_progress_line(const std::string& text);

// Removes the progress line, if one is shown, so the terminal is clean.
void clear_progress_line();

// Whether a progress line stands on the terminal now.
bool progress_line_shown();

}  // namespace cli
