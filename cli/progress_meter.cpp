/*
 * Formats progress figures and keeps one line on standard error that is redrawn in place.
 * line_shown is the state shared by drawing and clearing; it has no lock, so these calls belong on
 * one thread.
 */
#include "cli/progress_meter.h"

#include <time.h>

#include <cstdio>
#include <iterator>

#include "cli/write_all.h"

namespace cli {

namespace {

bool line_shown = false;

}  // namespace

double progress_clock() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Whole bytes have no decimal: 1000 gives "1000 B" and 1536 gives "1.5 KiB". The largest unit
// simply keeps growing.
std::string byte_amount(double bytes) {
    static const char* const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    unsigned unit = 0;
    // 1023.95 and more would print as 1024.0 of this unit.
    while (bytes >= 1023.95 && unit + 1 < std::size(UNITS)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, UNITS[unit]);
    return text;
}

std::string duration_text(double seconds) {
    // Written as a negation so that NaN is caught too. From 359999.5 on, rounding would give
    // 360000 seconds, which is 100:00:00.
    if (!(seconds >= 0) || seconds >= 359999.5) return "-:--";
    const auto s = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%lu:%02lu", s / 60, s % 60);
    return text;
}

// The text must stay on one line, since the carriage return goes back no further than the start of
// the current one.
void draw_progress_line(const std::string& text) {
    // Back to the line's start, the text, and the rest of the old line erased.
    if (write_all(2, "\r" + text + "\033[K") == 0) line_shown = true;
}

void clear_progress_line() {
    if (!line_shown) return;
    write_all(2, "\r\033[K");
    line_shown = false;
}

bool progress_line_shown() { return line_shown; }

}  // namespace cli
