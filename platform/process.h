// Program start, exit processing, the console break, sleeping and starting
// other programs.
#pragma once

struct DosVersion {
    int major;
    int minor;
};

// The DOS version this host stands in for (5.0).
DosVersion host_dos_version();

// The path of the running executable (/proc/self/exe); false when unknown.
bool executable_path(char* dst, unsigned size);

// What DOS 2.11 leaves in memory below the top of memory: the started
// program's name.  There is no such memory here, so this gives false.
bool dos211_program_text(char* dst, unsigned size);

// Run first of all, before anything is opened: each of standard input,
// output and error that the program was started without is opened on
// /dev/null, so that no file the program opens later takes its number (an
// output file would receive console text, the archive would answer
// questions).  A closed standard input thus reads as an ended one.  Without
// /dev/null the program ends at once with exit code 1.
void open_missing_standard_streams();

// Run before the first thread is started: the program's threads use the
// system's table for the futexes behind their locks.  Newer kernels give a
// process with threads a table of its own, grown as threads are added; a
// table given up holds on to the process's memory until the kernel gets
// round to it, and with it the program's file, which then stays busy for
// writing for a moment after the program has ended (a script that runs a
// self-extractor and then rewrites it would fail).  Older kernels know no
// such request and share the system's table anyway.
void use_system_futex_table();

// The processors this process may run on (its affinity mask; the system's
// online count where that can't be read), at least 1.
unsigned processors_available();

// Registers the one handler that runs on every ending of the program.
void install_exit_handler(void (*handler)());

// Ends the program with `code` through the exit processing.
[[noreturn]] void end_program(int code);

// The console break is SIGINT; SIGTERM and SIGHUP end the program the same
// way.  The signal handler only records the signal; `handler` runs at the next
// host call that delivers breaks (console poll, console output, file reads and
// writes of entry data).  A closed pipe (SIGPIPE) and the file-size limit
// (SIGXFSZ) are ignored: the write fails instead and the ending for a failed
// write runs, which removes a partly written file.
void install_break_handler(void (*handler)());

// From now on breaks are ignored (used while the program is ending).
void ignore_break();

// Takes a pending break without running the handler: the signal's number
// (0 when none is pending) and whether the terminal sent it.  For a wait on
// another program, which passes the break on instead of ending.
int take_break_signal(bool* from_terminal);

// Runs the break handler if a break is pending.
void deliver_pending_break();

// Whether deliver_pending_break would now run the handler, leaving the break
// pending: for a wait that must stop its own threads before the break ending
// runs.  Counts as a host call that delivers breaks.
bool break_is_pending();

void sleep_whole_seconds(unsigned seconds);

#ifdef DEVADE_FUZZ
// Fuzz builds only: runs `entry` (the program's entry point) as one whole run
// of the program inside this process and returns its exit code.  Every ending
// comes back here instead of ending the process: `end_program` unwinds to this
// call, the exit handler then runs once, and the break state is cleared for
// the next run.  No signal is caught; instead the `break_after`-th host call
// that delivers breaks (0: none) finds a console break pending, so that a run
// over a huge entry ends in bounded time through the break ending.  Sleeping
// returns at once.
int run_contained(int (*entry)(int, char**), int argc, char** argv, unsigned long break_after);
#endif

// Starts `name` (looked for in the current directory only, never through a
// shell or PATH) with the DOS command tail `tail` (a count byte, the text, a
// carriage return), split at blanks into arguments; waits for it and ignores
// its outcome.  All output is flushed first.
void run_program(const char* name, const unsigned char* tail);
