// The handler runs with nothing but async-signal-safe calls (unlink,
// tcsetattr, raise) on data prepared before the signal could come.
#include "pack/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "cli/password_input.h"

namespace pack {

namespace {

char temp_path[4096];
volatile sig_atomic_t have_temp = 0;

extern "C" void undo_and_die(int sig) {
    cli::restore_terminal_on_signal();
    if (have_temp) ::unlink(temp_path);
    // SA_RESETHAND has put the default action back; the signal, blocked
    // while this handler runs, ends the program as soon as it returns.
    ::raise(sig);
}

}  // namespace

void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = undo_and_die;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

SignalsHeld::SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void remove_on_signal(const char* path) {
    have_temp = 0;
    if (path == nullptr || std::strlen(path) >= sizeof temp_path) return;
    std::strcpy(temp_path, path);
    have_temp = 1;
}

}  // namespace pack
