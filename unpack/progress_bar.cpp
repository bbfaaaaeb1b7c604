/*
 * Keeps one run's byte counts and times in globals and draws them as a line on descriptor 2.
 * start_progress() resets the counts, advance_progress() adds to them and sometimes draws, and
 * clear_progress_line() wipes a drawn line, which the next draw brings back.
 */
#include "unpack/progress_bar.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace unpack {

namespace {

bool enabled = false;
bool shown = false;
std::uint64_t total_bytes = 0;
std::uint64_t done_bytes = 0;
std::uint64_t next_check = 0;
double started = 0;
double last_draw = 0;

constexpr std::uint64_t CHECK_EVERY = 1 << 20;  // look at the clock once per MiB
constexpr double DRAW_INTERVAL = 0.1;

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string size_text(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (bytes >= 1024 && u < 4) bytes /= 1024, ++u;
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
    return buf;
}

// Rounds to whole seconds: 59.6 gives "1:00", and 3725 gives "1:02:05".
std::string duration_text(double seconds) {
    const auto s = static_cast<unsigned long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lu:%02lu", s / 60, s % 60);
    return buf;
}

unsigned terminal_width() {
    winsize ws{};
    // Unknown or very narrow widths count as 80, so the width less one that draw() passes is at
    // least 19.
    if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
    return 80;
}

void draw() {
    const std::string text = progress_text(done_bytes, total_bytes, now() - started, terminal_width() - 1);
    // The carriage return overwrites the old bar, and the escape sequence erases what a longer one
    // left at the right.
    const std::string line = "\r" + text + "\x1b[K";
    if (::write(2, line.data(), line.size()) > 0) shown = true;
}

}  // namespace

std::string progress_text(std::uint64_t done, std::uint64_t total, double seconds, unsigned width) {
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string figures;
    if (total > 0) {
        // Capped, so more bytes than announced still show as 100%.
        const std::uint64_t shown_done = done < total ? done : total;
        char pct[8];
        std::snprintf(pct, sizeof pct, "%3u%%", static_cast<unsigned>(shown_done * 100 / total));
        figures = std::string(pct) + "  " + size_text(static_cast<double>(shown_done)) + " of " +
                  size_text(static_cast<double>(total));
    } else {
        figures = size_text(static_cast<double>(done));
    }
    if (rate > 0) {
        figures += "  " + size_text(rate) + "/s";
        if (total > done) figures += "  " + duration_text(static_cast<double>(total - done) / rate) + " left";
    }
    // The bar gets at least 5 cells; with less room the figures stand alone, cut to the width.
    if (total == 0 || figures.size() + 8 > width) return figures.substr(0, width);
    // Two brackets and a space take the 3. With width 79 and 49 characters of figures the bar has
    // 27 cells, and at half done 13 of them are filled.
    const std::size_t bar = width - figures.size() - 3;
    const std::size_t filled = static_cast<std::size_t>(static_cast<double>(bar) *
                                                        static_cast<double>(done < total ? done : total) /
                                                        static_cast<double>(total));
    return "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] " + figures;
}

void start_progress(std::uint64_t total) {
    enabled = ::isatty(2) == 1;
    total_bytes = total;
    done_bytes = 0;
    next_check = CHECK_EVERY;
    // Counting from the start holds the first bar back for at least a tenth of a second.
    started = last_draw = now();
}

void advance_progress(std::uint64_t bytes) {
    if (!enabled) return;
    done_bytes += bytes;
    // Most small blocks end here, without a clock call.
    if (done_bytes < next_check) return;
    next_check = done_bytes + CHECK_EVERY;
    const double t = now();
    if (t - last_draw < DRAW_INTERVAL) return;
    last_draw = t;
    draw();
}

void clear_progress_line() {
    if (!shown) return;
    static const char clear[] = "\r\x1b[K";
    if (::write(2, clear, sizeof clear - 1) < 0) {}
    shown = false;
}

}  // namespace unpack
