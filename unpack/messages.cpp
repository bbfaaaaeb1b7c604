#include "unpack/messages.h"

#include "cli/messages.h"
#include "cli/write_all.h"
#include "unpack/stored_names.h"

namespace unpack {

namespace {

bool out_failed = false;
int out_errno = 0;
std::string out_buffer;
constexpr std::size_t OUT_FLUSH_SIZE = 64 * 1024;

}  // namespace

void report(const std::string& subject, const std::string& text) {
    flush_out();
    cli::report(PROGRAM, subject, text);  // shown as outside text is shown
}

void write_out(const std::string& text) {
    out_buffer += text;
    if (out_buffer.size() >= OUT_FLUSH_SIZE) flush_out();
}

bool flush_out() {
    if (!out_buffer.empty() && !out_failed) {
        out_errno = cli::write_all(1, out_buffer);
        out_failed = out_errno != 0;
    }
    out_buffer.clear();
    return !out_failed;
}

int output_error() { return out_errno; }

}  // namespace unpack
