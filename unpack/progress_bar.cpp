/*
 * Counts the bytes of one run and redraws a single status line from them. start_progress() resets
 * the counters and decides whether a bar is shown; advance_progress() adds to them and, behind two
 * throttles, draws. progress_text() builds the line from its arguments alone, so it works without
 * a terminal. Until start_progress() has run, `enabled` is false and advancing does nothing.
 */
#include "unpack/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "cli/progress_meter.h"

namespace unpack {

namespace {

bool enabled = false;
std::uint64_t total_bytes = 0;
std::uint64_t done_bytes = 0;
std::uint64_t next_check = 0;
double started = 0;
double last_draw = 0;

constexpr std::uint64_t CHECK_EVERY = 1 << 20;  // look at the clock once per MiB

using cli::byte_amount;
using cli::duration_text;

double now() { return cli::progress_clock(); }

unsigned terminal_width() {
    // A failed query or a width under 20, such as 0, counts as 80 columns.
    winsize ws{};
    if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
    return 80;
}

void draw() { cli::draw_progress_line(progress_text(done_bytes, total_bytes, now() - started, terminal_width() - 1)); }

}  // namespace

std::string progress_text(std::uint64_t done, std::uint64_t total, double seconds, unsigned width) {
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string figures;
    if (total > 0) {
        // Data beyond the announced total is clamped: 120 of 100 bytes shows as 100%.
        const std::uint64_t shown_done = done < total ? done : total;
        char pct[8];
        std::snprintf(pct, sizeof pct, "%3u%%", static_cast<unsigned>(shown_done * 100 / total));
        figures = std::string(pct) + "  " + byte_amount(static_cast<double>(shown_done)) + " of " +
                  byte_amount(static_cast<double>(total));
    } else {
        figures = byte_amount(static_cast<double>(done));
    }
    if (rate > 0) {
        figures += "  " + byte_amount(rate) + "/s";
        if (total > done) figures += "  " + duration_text(static_cast<double>(total - done) / rate) + " left";
    }
    if (total == 0 || figures.size() + 8 > width) return figures.substr(0, width);
    // "[", "]" and the space take the 3. The test above leaves at least 5 cells: width 79 with 40
    // characters of figures gives 36 cells, and half done fills 18.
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
    started = last_draw = now();
}

void advance_progress(std::uint64_t bytes) {
    if (!enabled) return;
    done_bytes += bytes;
    if (done_bytes < next_check) return;
    // Counting on from `done_bytes`, not from the old mark, makes one large block cost a single
    // look at the clock.
    next_check = done_bytes + CHECK_EVERY;
    const double t = now();
    if (t - last_draw < cli::PROGRESS_REDRAW_SECONDS) return;
    last_draw = t;
    draw();
}

}  // namespace unpack
