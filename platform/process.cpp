// Program start and end, the console break, sleeping.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/console.h"

void open_missing_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower numbers are open by now, so the open takes this one.
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) _exit(1);
    }
}

void use_system_futex_table() {
    constexpr int FUTEX_TABLE_REQUEST = 78;   // PR_FUTEX_HASH
    constexpr unsigned long SET_SLOTS = 1;    // PR_FUTEX_HASH_SET_SLOTS; 0 slots: the system's table
    ::prctl(FUTEX_TABLE_REQUEST, SET_SLOTS, 0UL, 0UL, 0UL);
}

unsigned processors_available() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

DosVersion host_dos_version() { return {5, 0}; }

bool executable_path(char* dst, unsigned size) {
    if (size == 0) return false;
    ssize_t n = ::readlink("/proc/self/exe", dst, size - 1);
    if (n <= 0 || static_cast<unsigned>(n) >= size - 1) return false;
    dst[n] = '\0';
    return true;
}

bool dos211_program_text(char* dst, unsigned size) {
    if (size > 0) dst[0] = '\0';
    return false;
}

// The signal handler only records the signal; the break itself is delivered
// at the next host call, where it is safe to print and clean up.
static volatile std::sig_atomic_t break_pending = 0;
static volatile std::sig_atomic_t break_ignored = 0;
// Which signal it was, and whether the terminal sent it (to the whole
// foreground process group, a program the module started included).
static volatile std::sig_atomic_t break_signal = 0;
static volatile std::sig_atomic_t break_from_terminal = 0;
static void (*break_handler)() = nullptr;

#ifndef DEVADE_FUZZ

// Runs after the program's own exit handler, when every byte of output has
// been written: output the user never got is a failure of the run, told on
// standard error (standard output is what failed) with exit code 1.
static void report_lost_output() {
    int error = console_write_error();
    if (error == 0) return;
    char message[160];
    int n = std::snprintf(message, sizeof message, "Can't write to standard output: %s\n", std::strerror(error));
    if (n > 0 && ::write(2, message, static_cast<std::size_t>(n) < sizeof message ? n : sizeof message - 1) < 0) {
        // Nothing more can be told.
    }
    _exit(1);
}

void install_exit_handler(void (*handler)()) {
    // Handlers run in the reverse order of their registration.
    std::atexit(report_lost_output);
    std::atexit(handler);
}

[[noreturn]] void end_program(int code) { std::exit(code); }

extern "C" void record_break(int sig, siginfo_t* info, void*) {
    if (break_ignored) return;
    break_pending = 1;
    break_signal = sig;
    break_from_terminal = info != nullptr && info->si_code == SI_KERNEL;
}

void install_break_handler(void (*handler)()) {
    break_handler = handler;
    struct sigaction sa {};
    sa.sa_sigaction = record_break;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocking read returns so the break is seen
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A closed pipe on standard output, or a file grown to the size limit,
    // must not kill the program before it has removed a partly written file;
    // the write then simply fails.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

#else  // DEVADE_FUZZ

// The fuzz build runs the whole program many times in one process.  An
// ending unwinds to `run_contained`, which runs the exit handler there, just
// as the exit processing would.  The signals belong to the fuzzer, so none is
// caught; a break comes from the host-call budget instead.
namespace {

struct ProgramEnded {
    int code;
};

void (*exit_handler)() = nullptr;
unsigned long host_calls_left = 0;  // 0: no budget

}  // namespace

void install_exit_handler(void (*handler)()) { exit_handler = handler; }

[[noreturn]] void end_program(int code) { throw ProgramEnded{code}; }

void install_break_handler(void (*handler)()) { break_handler = handler; }

int run_contained(int (*entry)(int, char**), int argc, char** argv, unsigned long break_after) {
    break_pending = 0;
    break_ignored = 0;
    break_handler = nullptr;
    exit_handler = nullptr;
    host_calls_left = break_after;
    int code;
    try {
        code = entry(argc, argv);
    } catch (const ProgramEnded& ended) {
        code = ended.code;
    }
    // The exit handler ends nothing itself; should it try, the ending it
    // asks for is already under way.
    if (exit_handler != nullptr) {
        try {
            exit_handler();
        } catch (const ProgramEnded&) {
        }
    }
    host_calls_left = 0;
    break_pending = 0;
    break_ignored = 0;
    return code;
}

#endif  // DEVADE_FUZZ

void ignore_break() {
    break_ignored = 1;
    break_pending = 0;
}

int take_break_signal(bool* from_terminal) {
    *from_terminal = false;
    if (!break_pending || break_ignored) return 0;
    break_pending = 0;
    *from_terminal = break_from_terminal != 0;
    return break_signal != 0 ? static_cast<int>(break_signal) : SIGINT;
}

void deliver_pending_break() {
#ifdef DEVADE_FUZZ
    if (host_calls_left != 0 && --host_calls_left == 0) break_pending = 1;
#endif
    if (break_pending && !break_ignored && break_handler) {
        break_pending = 0;
        break_handler();
    }
}

bool break_is_pending() {
#ifdef DEVADE_FUZZ
    if (host_calls_left != 0 && --host_calls_left == 0) break_pending = 1;
#endif
    return break_pending && !break_ignored && break_handler;
}

void sleep_whole_seconds(unsigned seconds) {
#ifndef DEVADE_FUZZ
    struct timespec left {static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) != 0) {
        deliver_pending_break();
    }
#else
    // No waiting under the fuzzer: the wait only slows down password
    // guessing, and a fuzz run would spend its time asleep.
    (void)seconds;
    deliver_pending_break();
#endif
}
