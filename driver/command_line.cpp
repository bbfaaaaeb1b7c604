// The command line and the options line of the archive comment, turned into
// `Options`; the program's own file; the usage text.
#include "driver/command_line.h"

#include <cstring>

#include "platform/console.h"
#include "platform/process.h"
#include "state/options.h"
#include "state/run_state.h"

const char SWITCH_LETTERS[] = "ELTVXABCDFGIMNOPSUWYZ*?H";

namespace {

// The flag each letter of SWITCH_LETTERS sets, position for position; "?" and
// H share the help flag.
std::uint16_t OptionsRecord::* const LETTER_FLAGS[] = {
    &OptionsRecord::extract_cmd,       &OptionsRecord::list_cmd,
    &OptionsRecord::test_cmd,          &OptionsRecord::verbose_list_cmd,
    &OptionsRecord::extract_paths_cmd, &OptionsRecord::show_ansi,
    &OptionsRecord::ask_directory,     &OptionsRecord::skip_time_check,
    &OptionsRecord::display_program,   &OptionsRecord::freshen,
    &OptionsRecord::ungarble,          &OptionsRecord::no_indicator,
    &OptionsRecord::make_dirs,         &OptionsRecord::only_new,
    &OptionsRecord::overwrite,         &OptionsRecord::match_paths,
    &OptionsRecord::skip_security,     &OptionsRecord::update,
    &OptionsRecord::skip_extract_prompt, &OptionsRecord::assume_yes,
    &OptionsRecord::z_switch,          &OptionsRecord::quiet,
    &OptionsRecord::help,              &OptionsRecord::help,
};
static_assert(sizeof LETTER_FLAGS / sizeof LETTER_FLAGS[0] == sizeof SWITCH_LETTERS - 1,
              "one flag per switch letter");

// The options line is split in place, and its tokens become the password,
// the target directory and file specifications, so the copy must outlive the
// run.
char options_line[OPTIONS_LINE_MAX + 1];

// On this host "/" separates directories as well as "\\"; from here on the
// module sees only "\\".
void slashes_to_backslashes(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text == '/') *text = '\\';
    }
}

void copy_path(char* destination, const char* source) {
    std::size_t n = std::strlen(source);
    if (n > PATH_SIZE - 1) n = PATH_SIZE - 1;
    std::memcpy(destination, source, n);
    destination[n] = '\0';
}

bool ends_with_exe(const char* text) {
    std::size_t n = std::strlen(text);
    return n >= 4 && std::memcmp(text + n - 4, ".EXE", 4) == 0;
}

[[noreturn]] void bad_switch(char letter) {
    print_banner();
    con_printf("Bad switch or command: %c\n\n", letter);
    print_usage();
    end_program(1);
}

}  // namespace

void classify_argument(char* argument) {
    // An empty argument (only possible through quoting) has neither a first
    // nor a last character to classify it by; it names nothing, so it is
    // passed over.
    if (argument[0] == '\0') return;

    if (!Options.end_of_switches) {
        if (Options.switch_char == 0 && (argument[0] == '-' || argument[0] == '/')) {
            Options.switch_char = argument[0];
            parse_switches(argument);
            return;
        }
        if (Options.switch_char != 0 && argument[0] == Options.switch_char) {
            parse_switches(argument);
            return;
        }
    }

    slashes_to_backslashes(argument);
    const char last = argument[std::strlen(argument) - 1];
    if (Options.file_spec_count == 0 && Options.target_dir[0] == '\0' &&
        (last == '\\' || last == ':')) {
        Options.target_dir = argument;
        return;
    }
    if (Options.file_spec_count >= MAX_FILE_SPECS) fatal_error("Too many arguments");
    Options.file_specs[Options.file_spec_count++] = argument;
}

void parse_switches(const char* argument) {
    // The switch character twice ends the switches for the rest of the line.
    if (argument[0] != '\0' && argument[1] == argument[0] && argument[2] == '\0') {
        Options.end_of_switches = 1;
        return;
    }
    for (const char* p = argument + 1; *p != '\0'; ++p) {
        const char letter = upcase_char(*p);
        const char* found = std::strchr(SWITCH_LETTERS, letter);
        if (found == nullptr) bad_switch(letter);
        Options.*LETTER_FLAGS[found - SWITCH_LETTERS] = 1;
        // Whatever follows g in its argument is the password, case kept.
        if (letter == 'G' && p[1] != '\0') {
            Options.password = p + 1;
            return;
        }
    }
}

const char* apply_embedded_options(const char* comment) {
    if (comment[0] != '}' || comment[1] != '}') return comment;

    // The options line runs to the first line feed, but never past 79
    // characters; the rest of an overlong line is shown as comment.
    const char* line = comment + 2;
    std::size_t length = 0;
    while (length < OPTIONS_LINE_MAX && line[length] != '\0' && line[length] != '\n') ++length;
    const char* rest = line + length;
    if (*rest == '\n') ++rest;

    std::memcpy(options_line, line, length);
    options_line[length] = '\0';

    // Only the blank separates tokens; a tab or a carriage return belongs to
    // the token it stands in.
    const char* target_before = Options.target_dir;
    char* p = options_line;
    while (*p != '\0') {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        char* token = p;
        while (*p != '\0' && *p != ' ') ++p;
        if (*p == ' ') *p++ = '\0';
        classify_argument(token);
    }
    // A target directory named here is the archive's choice, not the user's.
    if (Options.target_dir != target_before) Options.target_from_archive = 1;
    return rest;
}

void find_own_path_for(char* destination, const char* argv0, DosVersion version,
                       const char* dos211_text) {
    if (argv0 == nullptr) argv0 = "";
    if (version.major >= 3) {
        // The started path is in argv[0] when it names a directory; a bare
        // name was found through the search path, so ask for the real file.
        if (std::strchr(argv0, '/') != nullptr || !executable_path(destination, PATH_SIZE)) {
            copy_path(destination, argv0);
        }
        return;
    }
    // DOS 2.11 leaves the started program's name in memory; it is trusted
    // only when it looks like the name of an executable.
    if (version.major == 2 && version.minor == 11 && dos211_text != nullptr) {
        copy_path(destination, dos211_text);
        if (ends_with_exe(destination)) return;
    }
    copy_path(destination, "DEVADE.EXE");
}

void find_own_path(char* destination, const char* argv0) {
    const DosVersion version = host_dos_version();
    char dos211_text[PATH_SIZE];
    const bool have_text = version.major == 2 && version.minor == 11 &&
                           dos211_program_text(dos211_text, sizeof dos211_text);
    find_own_path_for(destination, argv0, version, have_text ? dos211_text : nullptr);
}

void print_usage() {
    con_printf(
        "Usage: DEVADE [-command] [-switch(s)] [directory\\] [file(s)]\n"
        "\n"
        "Commands:\n"
        "e: Extract files            v: Verbosely list contents\n"
        "l: List contents            x: eXtract files with pathname (default)\n"
        "t: Test contents\n"
        "\n"
        "Switches:\n"
        "a: show ANSI comments       n: only New files\n"
        "b: prompt for directory     o: Overwrite files\n"
        "c: skip time stamp Check    p: match with Pathname\n"
        "d: display program option   s: skip Security check\n"
        "f: Freshen existing files   u: Update files\n"
        "g: unGarble with password   w: skip extract prompt\n"
        "i: no progress Indicator    y: assume Yes on queries\n"
        "m: Make directories\n"
        "\n"
        "Questions about this self-extracting module go to the DEVADE project.\n"
        "The DEVADE project does not support the software this archive installs;\n"
        "please ask the supplier of that software about it.\n");
}
