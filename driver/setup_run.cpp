// The installer run of an archive that carries a setup command.
#include "driver/setup_run.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "archive/archive_file.h"
#include "archive/header_reader.h"
#include "archive/setup_extension.h"
#include "commands/prompts.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/setup_process.h"
#include "state/options.h"
#include "state/run_state.h"

extern char** environ;

namespace {

constexpr unsigned DIR_SIZE = 1024;

struct SetupRunState {
    int probed;             // 0 not yet, 1 the archive carries a setup command, 2 it does not
    bool no_exec;           // --noexec
    bool keep;              // --keep
    int user_first;         // index of the first argument after --args, 0 for none
    int user_count;
    char** user_arguments;  // the module's argv
    bool chosen;            // this is an installer run
    bool own_directory;     // in a private work directory (not the target directory)
    char work_dir[DIR_SIZE];     // while it exists: the private work directory
    char run_dir[DIR_SIZE];      // where the program runs
    char start_dir[DIR_SIZE];    // where the user started the module
    char archive_path[DIR_SIZE]; // the self-extractor, absolute
};

SetupRunState setup_run;

bool is_option(const char* argument, const char* name) { return std::strcmp(argument + 2, name) == 0; }

// A text as a shell would read it back: bare when it holds nothing a shell
// treats specially, else in single quotes.
void show_word(const char* word) {
    bool plain = word[0] != '\0';
    for (const char* p = word; *p; ++p)
        if (!std::strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./_-+=:,@%", *p)) plain = false;
    if (plain) {
        show_comment(word);
        return;
    }
    con_write("'", 1);
    for (const char* p = word; *p; ++p) {
        if (*p == '\'') {
            con_write("'\\''", 4);
        } else {
            char one[2] = {*p, '\0'};
            show_comment(one);
        }
    }
    con_write("'", 1);
}

const char* next_argument(const char* argument) { return argument + std::strlen(argument) + 1; }

// The licence as a comment is shown: control bytes other than tab, line feed
// and carriage return as "?".
void show_licence() {
    const char* text = current_setup.licence;
    std::size_t left = current_setup.licence_length;
    char chunk[257];
    while (left > 0) {
        std::size_t n = left < sizeof chunk - 1 ? left : sizeof chunk - 1;
        std::memcpy(chunk, text, n);
        chunk[n] = '\0';
        show_comment(chunk);
        text += n;
        left -= n;
    }
    if (text[-1] != '\n') con_write("\n", 1);
}

// The target directory as a host directory: "\\" as "/", a drive prefix as
// the current directory, none as ".".
void target_as_host_dir(char* out, unsigned size) {
    const char* t = Options.target_dir;
    if (t[0] != '\0' && t[1] == ':') t += 2;
    unsigned n = 0;
    for (; *t && n + 1 < size; ++t) out[n++] = *t == '\\' ? '/' : *t;
    out[n] = '\0';
    if (n == 0) std::strcpy(out, ".");
}

bool absolute_path(const char* path, char* out, unsigned size) {
    char* real = ::realpath(path, nullptr);
    if (!real) return false;
    bool fits = std::strlen(real) < size;
    if (fits) std::strcpy(out, real);
    std::free(real);
    return fits;
}

char* joined(const char* name, const char* value) {
    std::size_t n = std::strlen(name) + std::strlen(value) + 2;
    char* s = static_cast<char*>(std::malloc(n));
    if (!s) fatal_error("Out of memory");
    std::strcpy(s, name);
    std::strcat(s, "=");
    std::strcat(s, value);
    return s;
}

}  // namespace

// The silent look at the archive: a fatal ending of the header reader comes
// back here (through fatal_trap) instead of being printed.
bool archive_has_setup_command() {
    if (setup_run.probed != 0) return setup_run.probed == 1;
    volatile bool found = false;
    jmp_buf trap;
    if (setjmp(trap) == 0) {
        fatal_trap = &trap;
        if (open_input(archive_file, own_path, archive_buffer, ARCHIVE_BUFFER_SIZE)) {
            skip_load_image();
            find_archive_header();
            if (read_header(1)) found = current_setup_valid;
        }
    }
    fatal_trap = nullptr;
    if (archive_file.fd >= 0) close_input(archive_file);
    forget_setup_command();
    setup_run.probed = found ? 1 : 2;
    return found;
}

int take_setup_option(int argc, char** argv, int index) {
    char* argument = argv[index];
    // Only what the parser would refuse as a bad switch.
    if (Options.end_of_switches || (Options.switch_char != 0 && Options.switch_char != '-')) return 0;
    if (argument[0] != '-' || argument[1] != '-' || argument[2] == '\0') return 0;
    bool ours = is_option(argument, "args") || is_option(argument, "noexec") || is_option(argument, "keep") ||
                is_option(argument, "help");
    if (!ours || !archive_has_setup_command()) return 0;
    Options.switch_char = '-';
    if (is_option(argument, "noexec")) setup_run.no_exec = true;
    if (is_option(argument, "keep")) setup_run.keep = true;
    if (is_option(argument, "help")) Options.help = 1;
    if (!is_option(argument, "args")) return 1;
    setup_run.user_first = index + 1;
    setup_run.user_count = argc - index - 1;
    setup_run.user_arguments = argv;
    return argc - index;
}

void print_setup_usage() {
    con_printf(
        "\n"
        "This archive is an installer.  Run with no command, file or directory, it\n"
        "extracts into a private work directory, runs its setup command there and\n"
        "removes the directory; the exit code is the command's.\n"
        "--args ...   pass the arguments that follow to the setup command\n"
        "--noexec     extract only, as an ordinary archive (into directory\\)\n"
        "--keep       keep the work directory after the setup command\n"
        "-l, -v, -t   list or test; the setup command is not run\n");
}

void show_setup_command() {
    if (!current_setup_valid) return;
    con_printf("Setup command     : ");
    const char* a = current_setup.arguments;
    for (unsigned i = 0; i < current_setup.argument_count; ++i, a = next_argument(a)) {
        if (i) con_write(" ", 1);
        show_word(a);
    }
    con_printf(current_setup.run_in_target() ? " (runs in the target directory)\n" : "\n");
}

bool choose_setup_run() {
    const OptionsRecord& o = Options;
    bool in_target = current_setup.run_in_target();
    setup_run.chosen = current_setup_valid && !setup_run.no_exec && o.command == 'E' && o.with_paths &&
                       o.file_spec_count == 0 && (in_target || (o.target_dir[0] == '\0' && !o.ask_directory));
    return setup_run.chosen;
}

bool setup_run_chosen() { return setup_run.chosen; }

void confirm_setup_run() {
    if (current_setup.licence_length == 0) {
        if (Options.assume_yes || Options.skip_extract_prompt) return;
        con_printf("Continue extraction? ");
        if (!ask_yes_no_quit()) end_program(1);
        return;
    }
    con_printf("\n");
    show_licence();
    if (Options.assume_yes) {
        con_printf("\nThe licence is accepted (-y).\n");
        return;
    }
    con_printf("\nDo you accept the licence? ");
    if (!ask_yes_no_quit()) end_program(1);
}

void enter_setup_directory() {
    SetupRunState& s = setup_run;
    if (!::getcwd(s.start_dir, sizeof s.start_dir)) fatal_error("Can't find the current directory");
    if (!absolute_path(own_path, s.archive_path, sizeof s.archive_path)) fatal_error("Can't open %s", own_path);
    if (current_setup.run_in_target()) {
        char target[DIR_SIZE];
        target_as_host_dir(target, sizeof target);
        // Extraction makes the target directory if it must; the program runs
        // where extraction put the files.
        int n = target[0] == '/' ? std::snprintf(s.run_dir, sizeof s.run_dir, "%s", target)
                                 : std::snprintf(s.run_dir, sizeof s.run_dir, "%s/%s", s.start_dir, target);
        if (n < 0 || static_cast<unsigned>(n) >= sizeof s.run_dir) fatal_error("Can't open %s", target);
        return;
    }
    char beside[DIR_SIZE];
    std::snprintf(beside, sizeof beside, "%s", s.archive_path);
    if (char* slash = std::strrchr(beside, '/')) *(slash == beside ? slash + 1 : slash) = '\0';
    char passed_over[DIR_SIZE];
    if (!make_work_directory(beside, s.work_dir, sizeof s.work_dir, passed_over, sizeof passed_over))
        fatal_error("Can't make a work directory for the setup command");
    s.own_directory = true;
    at_program_end = remove_setup_work_directory;
    std::strcpy(s.run_dir, s.work_dir);
    if (passed_over[0])
        con_printf("Work directory    : %s (%s is mounted noexec)\n", s.work_dir, passed_over);
    else
        con_printf("Work directory    : %s\n", s.work_dir);
    if (::chdir(s.work_dir) != 0) fatal_error("Can't open %s", s.work_dir);
    // Nothing to ask about in a new, empty directory.
    Options.make_dirs = 1;
}

int run_setup_command() {
    SetupRunState& s = setup_run;
    const unsigned stored = current_setup.argument_count;
    const int user = s.user_count;
    char** argv = static_cast<char**>(std::malloc((stored + static_cast<unsigned>(user) + 1) * sizeof(char*)));
    unsigned environment = 0;
    while (environ && environ[environment]) ++environment;
    char** envp = static_cast<char**>(std::malloc((environment + 4) * sizeof(char*)));
    if (!argv || !envp) fatal_error("Out of memory");

    const char* a = current_setup.arguments;
    for (unsigned i = 0; i < stored; ++i, a = next_argument(a)) argv[i] = const_cast<char*>(a);
    for (int i = 0; i < user; ++i) argv[stored + static_cast<unsigned>(i)] = s.user_arguments[s.user_first + i];
    argv[stored + static_cast<unsigned>(user)] = nullptr;

    unsigned n = 0;
    const char* const ours[] = {"DEVADE_START_DIR=", "DEVADE_ARCHIVE=", "DEVADE_WORK_DIR="};
    for (unsigned i = 0; i < environment; ++i) {
        bool replaced = false;
        for (const char* name : ours)
            if (std::strncmp(environ[i], name, std::strlen(name)) == 0) replaced = true;
        if (!replaced) envp[n++] = environ[i];
    }
    envp[n++] = joined("DEVADE_START_DIR", s.start_dir);
    envp[n++] = joined("DEVADE_ARCHIVE", s.archive_path);
    envp[n++] = joined("DEVADE_WORK_DIR", s.run_dir);
    envp[n] = nullptr;

    char program[DIR_SIZE + 512];
    int length = std::snprintf(program, sizeof program, "%s/%s", s.run_dir, setup_program_path(argv[0]));
    if (length < 0 || static_cast<unsigned>(length) >= sizeof program) fatal_error("Can't run %s", argv[0]);
    con_printf("Running %s\n", argv[0]);
    // The program's output goes where the user sent the module's.
    if (Options.quiet) stdout_to_console();
    int start_error = 0;
    int status = run_and_wait(program, s.run_dir, argv, envp, &start_error);
    if (status < 0) fatal_error("Can't run %s: %s", argv[0], std::strerror(start_error));
    for (unsigned i = n - 3; i < n; ++i) std::free(envp[i]);
    std::free(envp);
    std::free(argv);
    if (s.own_directory && s.keep) {
        if (!Options.quiet) con_printf("Work directory kept: %s\n", s.work_dir);
        s.work_dir[0] = '\0';
    }
    remove_setup_work_directory();
    return status;
}

void forget_setup_run() {
    setup_run = SetupRunState{};
    at_program_end = nullptr;
}

void remove_setup_work_directory() {
    SetupRunState& s = setup_run;
    if (!s.own_directory || s.work_dir[0] == '\0' || s.keep) return;
    // Out of it first, so nothing of ours holds it.
    if (s.start_dir[0] && ::chdir(s.start_dir) != 0 && ::chdir("/") != 0) {
        // Removal by its absolute name works from anywhere.
    }
    remove_tree(s.work_dir);
    s.work_dir[0] = '\0';
}
