// devade-unpack: extract, list or test a ZUK archive or self-extractor.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "cli/password_input.h"
#include "cli/standard_streams.h"
#include "unpack/command_line.h"
#include "unpack/messages.h"
#include "unpack/output_tree.h"
#include "unpack/progress_bar.h"
#include "unpack/run.h"

namespace {

// Undoes what a signal would leave behind (a temporary file, a terminal
// without echo), then lets the signal end the program as it would have.
void on_signal(int sig) {
    unpack::remove_pending_on_signal();
    cli::restore_terminal_on_signal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
    // A closed pipe or a file size limit shows as a failed write, which the
    // normal clean-up handles.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    // A listing to a closed standard output then fails as a write to it
    // fails, and never goes into a file the run opened.
    cli::reserve_standard_streams();
    unpack::Options options;
    try {
        options = unpack::parse_command_line(argc, argv);
    } catch (const unpack::UsageError& e) {
        unpack::report("", e.what());
        std::fprintf(stderr, "Try '%s --help' for more information.\n", unpack::PROGRAM);
        return unpack::EXIT_USAGE;
    }
    if (options.help) {
        unpack::write_out(unpack::USAGE_TEXT);
        return unpack::flush_out() ? unpack::EXIT_ALL_WELL : unpack::EXIT_FAILED;
    }
    if (options.version) {
        unpack::write_out(std::string(unpack::PROGRAM) + " " DEVADE_VERSION "\n");
        return unpack::flush_out() ? unpack::EXIT_ALL_WELL : unpack::EXIT_FAILED;
    }
    install_signal_handlers();
    try {
        return unpack::run(options);
    } catch (const std::exception& e) {
        unpack::report("", e.what());
        return unpack::EXIT_FAILED;
    }
}
