// The progress line advances entry by entry, and within a file as its pieces
// are read:
//     " 42% 34.5 MB of 82.1 MB, 95.1 MB/s, 0:01 left, 3/7 docs/NOTES.TXT"
// It is redrawn at most ten times a second, but always before a large file,
// so that the name shown is the one being worked on.
#include "pack/progress.h"

#include <chrono>
#include <cstdio>
#include <iterator>

#include "cli/display_text.h"

namespace pack {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t LINE_WIDTH = 79;
constexpr std::uint64_t LARGE_FILE = 1 << 20;
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

bool enabled = false;
bool line_shown = false;
std::uint64_t total = 0;
std::size_t entry_count = 0;
Clock::time_point last_draw;
Clock::time_point started;
// The entry last begun: its number, name, and the bytes before it.
std::size_t current_index = 0;
std::string current_name;
std::uint64_t current_base = 0;

unsigned percent(std::uint64_t done, std::uint64_t all) {
    // A file that grew while it was read can carry `done` past the total.
    return all == 0 || done >= all ? 100u : static_cast<unsigned>(done * 100 / all);
}

// "512 B", "20.0 KB", "1.5 GB": decimal units, three figures.
std::string amount(double bytes) {
    static const char* const UNITS[] = {"B", "KB", "MB", "GB", "TB"};
    unsigned unit = 0;
    while (bytes >= 999.5 && unit + 1 < std::size(UNITS)) {
        bytes /= 1000;
        ++unit;
    }
    char text[16];
    if (unit == 0) std::snprintf(text, sizeof text, "%.0f B", bytes);
    else std::snprintf(text, sizeof text, bytes < 99.95 ? "%.1f %s" : "%.0f %s", bytes, UNITS[unit]);
    return text;
}

// "0:42", "1:02:03"; "-:--" until there is a rate to go by.
std::string duration(double seconds) {
    if (!(seconds >= 0) || seconds > 359999) return "-:--";
    const auto s = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%lu:%02lu", s / 60, s % 60);
    return text;
}

void draw(std::size_t index, const std::string& name, std::uint64_t bytes_done, Clock::time_point now) {
    last_draw = now;

    // The rate is the run's average so far; the first half second gives none.
    const double elapsed = std::chrono::duration<double>(now - started).count();
    const double rate = elapsed >= 0.5 ? static_cast<double>(bytes_done) / elapsed : 0;
    const std::uint64_t left = bytes_done < total ? total - bytes_done : 0;
    const std::string speed = rate > 0 ? amount(rate) + "/s" : "-- B/s";
    const double remaining = rate > 0 ? static_cast<double>(left) / rate : -1;
    std::string line = std::to_string(percent(bytes_done, total)) + "% ";
    line.insert(0, line.size() < 5 ? 5 - line.size() : 0, ' ');
    line += amount(static_cast<double>(bytes_done)) + " of " + amount(static_cast<double>(total)) + ", " + speed +
            ", " + duration(remaining) + " left, " + std::to_string(index + 1) + "/" + std::to_string(entry_count) +
            " ";
    // A long name keeps its end, where the file name is.  The name is shown
    // as the tools show any outside text, and cut at a character.
    const std::string shown = cli::display_text(name);
    const std::size_t room = line.size() + 8 < LINE_WIDTH ? LINE_WIDTH - line.size() : 8;
    line += shown.size() <= room ? shown : "..." + cli::display_tail(shown, room - 3);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    line_shown = true;
}

}  // namespace

void start_progress(bool on, std::uint64_t total_bytes, std::size_t entries) {
    enabled = on;
    total = total_bytes;
    entry_count = entries;
    line_shown = false;
    started = Clock::now();
}

void show_progress(std::size_t index, const std::string& name, std::uint64_t bytes_done, std::uint64_t size) {
    if (!enabled) return;
    current_index = index;
    current_name = name;
    current_base = bytes_done;
    const Clock::time_point now = Clock::now();
    if (line_shown && size < LARGE_FILE && now - last_draw < REDRAW_INTERVAL) return;
    draw(index, name, bytes_done, now);
}

void advance_progress(std::uint64_t bytes_read) {
    if (!enabled) return;
    const Clock::time_point now = Clock::now();
    if (line_shown && now - last_draw < REDRAW_INTERVAL) return;
    draw(current_index, current_name, current_base + bytes_read, now);
}

void clear_progress_line() {
    if (!line_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    line_shown = false;
}

void print_summary(const std::string& output, const PackStats& s) {
    // Thousandths, rounded, like the ratio column of the listing.
    const std::uint64_t ratio = s.bytes_in == 0 ? 0 : (s.bytes_out * 1000 + s.bytes_in / 2) / s.bytes_in;
    std::fprintf(stderr, "%s: %zu file%s, %zu director%s, %llu bytes in, %llu bytes out, ratio %llu.%03llu\n",
                 cli::display_text(output).c_str(), s.files, s.files == 1 ? "" : "s", s.directories, s.directories == 1 ? "y" : "ies",
                 static_cast<unsigned long long>(s.bytes_in), static_cast<unsigned long long>(s.bytes_out),
                 static_cast<unsigned long long>(ratio / 1000), static_cast<unsigned long long>(ratio % 1000));
}

}  // namespace pack
