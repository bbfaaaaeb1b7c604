// What a signal must undo before the program dies of it: a temporary output
// file is removed, and a terminal whose echo was switched off gets it back.
#pragma once

#include <signal.h>

namespace pack {

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT (they undo,
// then let the signal end the program as it would have), and ignores SIGPIPE
// and SIGXFSZ, so that a closed standard error or a file size limit shows as
// a failed write that the normal clean-up handles.
void install_signal_handlers();

// The temporary file to remove on a signal, or nullptr for none.  The text
// is copied.
void remove_on_signal(const char* path);

// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT back in the calling thread while
// it lives; one that comes meanwhile is taken when it ends.  Around a step
// that creates or removes the temporary file and tells the handler so, it
// keeps a signal from falling between the two.  Threads started while one is
// held keep the signals blocked for good, so that the handler always runs
// on the main thread, in step with what that thread has told it.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace pack
