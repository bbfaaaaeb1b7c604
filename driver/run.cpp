// The run: start-up, the pass over the archive, the summary and the endings.
#include "driver/run.h"

#include <cstring>

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/envelope_check.h"
#include "archive/header.h"
#include "archive/header_reader.h"
#include "commands/extraction.h"
#include "commands/file_selection.h"
#include "commands/listing.h"
#include "commands/prompts.h"
#include "commands/unix_extraction.h"
#include "decode/data_path.h"
#include "decode/progress.h"
#include "decode/read_ahead.h"
#include "driver/command_line.h"
#include "driver/setup_run.h"
#include "platform/console.h"
#include "platform/process.h"
#include "state/options.h"
#include "state/run_state.h"

// The directory typed at the install-directory question: up to 509
// characters, a "\\" appended, and the NUL.
static char install_dir[INSTALL_DIR_SIZE + 2];

static void set_own_name() {
    own_name = own_path;
    for (const char* p = own_path; *p; ++p)
        if (*p == '\\' || *p == '/') own_name = p + 1;
}

// First matching row wins: l over v over t over e over x.
static void choose_command() {
    OptionsRecord& o = Options;
    o.with_paths = 0;
    o.verbose = 0;
    if (o.list_cmd) {
        o.command = 'L';
    } else if (o.verbose_list_cmd) {
        o.command = 'L';
        o.verbose = 1;
    } else if (o.test_cmd) {
        o.command = 'T';
    } else if (o.extract_cmd) {
        o.command = 'E';
    } else {
        o.command = 'E';  // x, or no command letter at all
        o.with_paths = 1;
    }
}

// -b: confirm the target directory, or ask for one.  An empty answer means
// the current directory.
static void install_directory_dialogue() {
    int keep = 0;
    if (Options.target_dir[0]) {
        con_printf("\nOK to install to directory %s ? ", Options.target_dir);
        keep = ask_yes_no_quit();
    }
    if (keep) return;
    con_printf("\nEnter the install directory: ");
    unsigned n = read_line(install_dir, INSTALL_DIR_SIZE);
    for (unsigned i = 0; i < n; ++i)
        if (install_dir[i] == '/') install_dir[i] = '\\';
    if (n > 0 && install_dir[n - 1] != '\\') {
        install_dir[n] = '\\';
        install_dir[n + 1] = '\0';
    }
    Options.target_dir = install_dir;
    Options.target_from_archive = 0;
}

// A target directory from the options line is checked like a stored name,
// before anything is extracted: an archive must not choose to write at the
// root, on a drive or above the current directory.
static void refuse_unsafe_archive_target() {
    if (Options.command != 'E' || !Options.target_from_archive || !leaves_target(Options.target_dir)) return;
    fatal_error("Target directory %s of the archive leads outside the current directory", Options.target_dir);
}

static void add_file_specs() {
    static char default_spec[] = "*.*";
    if (Options.file_spec_count == 0) {
        Options.file_specs[0] = default_spec;
        Options.file_spec_count = 1;
    }
    for (unsigned i = 0; i < Options.file_spec_count; ++i) {
        char copy[PATH_SIZE];
        std::strncpy(copy, Options.file_specs[i], sizeof copy - 1);
        copy[sizeof copy - 1] = '\0';
        upcase(copy);
        add_file_spec(copy);
    }
}

static void handle_entries() {
    while (read_header(0)) {
        poll_keyboard();  // a break typed during the previous entry ends the run here
        if (!match_entry()) {
            skip_entry_data();
            continue;
        }
        switch (Options.command) {
            case 'E':
                if (extract_entry()) ++file_count;
                break;
            case 'T':
                if (test_entry()) ++file_count;
                break;
            default:
                list_entry();
                ++file_count;
                skip_entry_data();
                break;
        }
    }
}

void process_archive() {
    if (Options.display_program) {
        Options.command = '+';
        std::strcpy(CurrentHeader.name, "+");
        CurrentHeader.name_part = CurrentHeader.name;
        progress_total = 0;
        CurrentHeader.compressed_size = 0;
        show_progress(0);
    }

    if (!open_input(archive_file, own_path, archive_buffer, ARCHIVE_BUFFER_SIZE))
        fatal_error("Can't open %s", own_path);
    skip_load_image();
    find_archive_header();
    if (!read_header(1)) fatal_error("Bad archive header");

    // -s counts from the command line only: the options line of an
    // archive's comment can't switch off the check of the archive that
    // carries it.
    const bool skip_security = Options.skip_security != 0;
    const char* comment = CurrentHeader.comment;
    if (!Options.had_arguments) comment = apply_embedded_options(comment);

    // Quiet mode is honoured only when no question can be asked.
    if (Options.quiet && !Options.assume_yes) Options.quiet = 0;
    if (Options.quiet) stdout_to_null();

    print_banner();
    con_printf("Processing archive: %s\n", own_path);
    banner_shown = 1;
    char date[20];
    format_timestamp(date, CurrentHeader.timestamp);
    con_printf("Archive date      : %s\n", date);
    // Before the comment is shown and anything is asked or written: a file
    // that fails its own seal is refused whole.  -s skips the check.
    if (!skip_security) check_security_envelope();
    if (Options.show_ansi)
        con_write(comment, std::strlen(comment));
    else
        show_comment(comment);
    show_setup_command();

    choose_command();
    if (Options.ungarble && !Options.password[0]) fatal_error("Password missing");
    const bool setup = choose_setup_run();
    add_file_specs();

    // With -b the user may still type a directory of their own instead.
    if (!Options.ask_directory) refuse_unsafe_archive_target();
    if (setup) {
        confirm_setup_run();
    } else if (Options.command == 'E' && !Options.assume_yes && !Options.skip_extract_prompt) {
        con_printf("Continue extraction? ");
        if (!ask_yes_no_quit()) end_program(1);
    }
    if (Options.ask_directory) {
        install_directory_dialogue();
        refuse_unsafe_archive_target();
    }
    if (setup) enter_setup_directory();

    // Extraction and testing decode the entries ahead on other threads.
    if (Options.command != 'L') start_read_ahead();
    handle_entries();
    stop_read_ahead();
    if (Options.command == 'E') finish_unix_directories();

    if (Options.command == 'L' && file_count > 0)
        list_totals();
    else
        con_printf(" %5d file(s)\n", file_count);
    close_input(archive_file);

    if (Options.display_program) {
        Options.command = '-';
        show_progress(0);
    }
}

int devade_main(int argc, char** argv) {
    open_missing_standard_streams();
    use_system_futex_table();
    make_crc_table();
    output_name[0] = '\0';
    Options.target_dir = "";
    Options.password = "";
    find_own_path(own_path, argc > 0 && argv[0] ? argv[0] : "");
    set_own_name();
    install_exit_handler(on_exit_cleanup);
    install_break_handler(on_break);

    Options.switch_char = 0;
    for (int i = 1; i < argc; ++i) {
        // Long options of an installer archive; for any other archive the
        // parser refuses them as always.
        if (int taken = take_setup_option(argc, argv, i)) {
            i += taken - 1;
            continue;
        }
        classify_argument(argv[i]);
    }
    if (argc > 1) Options.had_arguments = 1;

    if (Options.help) {
        print_banner();
        print_usage();
        if (archive_has_setup_command()) print_setup_usage();
        return 0;
    }
    process_archive();
    if (error_count != 0) fatal_error("Found %5d error(s)!", error_count);
    if (setup_run_chosen()) return run_setup_command();
    return 0;
}
