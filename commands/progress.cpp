// Progress of the entry being tested or extracted.
//
// By default a percentage is printed in place: five characters and five
// backspaces, so that the next report, and finally the verdict ("OK   " is
// five characters too), overwrite it.  With -d the outside display program is
// started instead at every report, with a command tail describing the state:
//
//     count byte, " own_path name total done compressed_left state", CR
//
// where the state is the command letter ('E', 'T', or '+' and '-' for the
// calls before and after the run).  A command tail holds at most 126
// characters of text; when the long paths make it longer, the display program
// is not started for that report, just as if it could not be started, since a
// cut tail would hand it wrong fields.
#include "decode/progress.h"

#include <cstdio>

#include "archive/header.h"
#include "commands/listing.h"
#include "decode/data_path.h"
#include "platform/console.h"
#include "platform/process.h"
#include "state/options.h"
#include "state/run_state.h"

namespace {

constexpr unsigned TAIL_TEXT_MAX = 126;
constexpr const char* DISPLAY_PROGRAM = "ZUK$DISP.EXE";

void run_display_program(std::int64_t bytes_done) {
    // Room for both paths at their longest and the numbers, so the length
    // is always known exactly before deciding.
    char text[2 * PATH_SIZE + NAME_SIZE + 64];
    int length = std::snprintf(text, sizeof text, "  %s %s %ld %ld %ld %c\r", own_path, CurrentHeader.name,
                               static_cast<long>(progress_total), static_cast<long>(bytes_done),
                               static_cast<long>(CurrentHeader.compressed_size), Options.command);
    if (length < 2 || static_cast<unsigned>(length) >= sizeof text) return;
    // The count byte replaces the first blank: the characters after it, not
    // counting the closing carriage return.
    unsigned count = static_cast<unsigned>(length) - 2;
    if (count > TAIL_TEXT_MAX) return;
    text[0] = static_cast<char>(count);
    run_program(DISPLAY_PROGRAM, reinterpret_cast<const unsigned char*>(text));
}

}  // namespace

void show_progress(std::int64_t bytes_done) {
    if (Options.display_program) {
        run_display_program(bytes_done);
        return;
    }
    if (Options.no_indicator) return;
    // Thousandths to percent, truncated; a total of 0 gives 0.
    int percent = compute_ratio(bytes_done, progress_total) / 10;
    con_printf("%4d%%\b\b\b\b\b", percent);
}
