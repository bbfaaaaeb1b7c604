// The progress line advances entry by entry, and within a file as its pieces
// are read:
//     " 42% 34.5 MiB of 82.1 MiB, 95.1 MiB/s, 0:01 left, 3/7 docs/NOTES.TXT"
// It is redrawn at most ten times a second, but always before a large file,
// so that the name shown is the one being worked on.
#include "pack/progress.h"

#include <chrono>
#include <cstdio>

#include "cli/progress_meter.h"

#include "cli/display_text.h"

namespace pack {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t LINE_WIDTH = 79;
constexpr std::uint64_t LARGE_FILE = 1 << 20;
constexpr auto REDRAW_INTERVAL = std::chrono::duration<double>(cli::PROGRESS_REDRAW_SECONDS);

bool enabled = false;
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

using cli::byte_amount;
using cli::duration_text;

void draw(std::size_t index, const std::string& name, std::uint64_t bytes_done, Clock::time_point now) {
    last_draw = now;

    // The rate is the run's average so far; the first half second gives none.
    const double elapsed = std::chrono::duration<double>(now - started).count();
    const double rate = elapsed >= 0.5 ? static_cast<double>(bytes_done) / elapsed : 0;
    const std::uint64_t left = bytes_done < total ? total - bytes_done : 0;
    const std::string speed = rate > 0 ? byte_amount(rate) + "/s" : "-- B/s";
    const double remaining = rate > 0 ? static_cast<double>(left) / rate : -1;
    std::string line = std::to_string(percent(bytes_done, total)) + "% ";
    line.insert(0, line.size() < 5 ? 5 - line.size() : 0, ' ');
    line += byte_amount(static_cast<double>(bytes_done)) + " of " + byte_amount(static_cast<double>(total)) + ", " + speed +
            ", " + duration_text(remaining) + " left, " + std::to_string(index + 1) + "/" + std::to_string(entry_count) +
            " ";
    // A long name keeps its end, where the file name is.  The name is shown
    // as the tools show any outside text, and cut at a character.
    const std::string shown = cli::display_text(name);
    const std::size_t room = line.size() + 8 < LINE_WIDTH ? LINE_WIDTH - line.size() : 8;
    line += shown.size() <= room ? shown : "..." + cli::display_tail(shown, room - 3);
    cli::draw_progress_line(line);
}

}  // namespace

void start_progress(bool on, std::uint64_t total_bytes, std::size_t entries) {
    enabled = on;
    total = total_bytes;
    entry_count = entries;
    started = Clock::now();
}

void show_progress(std::size_t index, const std::string& name, std::uint64_t bytes_done, std::uint64_t size) {
    if (!enabled) return;
    current_index = index;
    current_name = name;
    current_base = bytes_done;
    const Clock::time_point now = Clock::now();
    if (cli::progress_line_shown() && size < LARGE_FILE && now - last_draw < REDRAW_INTERVAL) return;
    draw(index, name, bytes_done, now);
}

void advance_progress(std::uint64_t bytes_read) {
    if (!enabled) return;
    const Clock::time_point now = Clock::now();
    if (cli::progress_line_shown() && now - last_draw < REDRAW_INTERVAL) return;
    draw(current_index, current_name, current_base + bytes_read, now);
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
