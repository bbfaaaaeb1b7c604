// Archives that carry a setup command (archive/setup_extension.h): the
// installer run.  Run without a command letter, file or directory, such an
// archive shows its licence and asks for it to be accepted, extracts every
// entry into a private work directory, runs the setup program there with the
// user's arguments, removes the directory and ends with the program's exit
// status.  Every other run of such an archive is an ordinary one, told the
// setup command but never running it; an archive without the extension is
// not touched by anything here.
//
// The long options below have a meaning only for an archive that carries
// the extension.  They are looked at only where the command-line parser
// would end the run with "Bad switch or command: -" (before "--", while the
// switch character is "-" or not yet fixed), so for any other archive that
// ending comes exactly as before:
//
//   --args ...   every argument after it goes to the setup program
//   --noexec     an ordinary extraction: the setup program is not run
//   --keep       the work directory stays after the setup program has ended
//   --help       the usage text with the installer's lines
#pragma once

// For the command-line loop: argument `index` of `argv`.  Returns how many
// arguments it took (0: none, hand it to the parser).  The first long
// option of ours makes the module look at the archive (silently) for the
// extension; without one it takes nothing.
int take_setup_option(int argc, char** argv, int index);

// Whether the archive carries a setup command; looked at once, silently.
// For the help text, which adds its installer lines then.
bool archive_has_setup_command();
void print_setup_usage();

// In the run, after the comment: names the setup command, if there is one.
void show_setup_command();

// In the run, once the command is chosen and before the file specifications
// are taken: whether this is an installer run.
bool choose_setup_run();
bool setup_run_chosen();

// Instead of "Continue extraction? " in an installer run: the licence and its
// question, or that question as usual when there is no licence.
void confirm_setup_run();

// Before the entries: makes the work directory (or takes the target
// directory) and moves there.
void enter_setup_directory();

// After the run over the archive, which had no error: runs the setup
// program and gives its exit status.
int run_setup_command();

// From the exit handler: a work directory that is still there goes, with
// everything in it (unless --keep).
void remove_setup_work_directory();

// Back to the state at start (for runs of the whole module inside one
// process, as the fuzz harness makes them).
void forget_setup_run();
