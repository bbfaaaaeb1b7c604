// The shared run state, fatal errors with the banner, the break and the exit
// handler, and the upper-casing of texts.
#include "state/run_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/output_file.h"
#include "platform/process.h"
#include "state/options.h"

char own_path[PATH_SIZE];
const char* own_name = own_path;
std::uint16_t banner_shown;
std::int32_t error_count;
std::int32_t file_count;
OutputFile* output_file;
char output_name[PATH_SIZE];
jmp_buf* fatal_trap;
void (*at_program_end)();

void fatal_error(const char* format, ...) {
    if (fatal_trap) std::longjmp(*fatal_trap, 1);
    if (!banner_shown) {
        print_banner();
        con_printf("Processing archive: %s\n", own_path);
        banner_shown = 1;
    }
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    con_printf("\n%s\n", message);
    end_program(1);
}

void print_banner() {
    con_printf("DEVADE " DEVADE_MODULE_VERSION " - ZUK Archive Self-Extractor. %s -? for help.\n",
               own_name != nullptr ? own_name : "");
    con_printf("The DEVADE extraction module may be passed on freely with the archive it carries.\n");
    con_printf("\n");
}

// Tab and line ends pass (a DOS comment ends its lines with CR LF); every
// other control character, a carriage return on its own too (it would send
// the cursor back over what the line showed), is shown as "?".
void show_comment(const char* text) {
    char chunk[256];
    unsigned n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t left = std::strlen(text);
    while (left > 0) {
        bool control = false;
        const unsigned k = first_character(p, left, control);
        if (n + k > sizeof chunk) {
            con_write(chunk, n);
            n = 0;
        }
        if (*p == '\t' || *p == '\n' || (*p == '\r' && p[1] == '\n')) {
            chunk[n++] = static_cast<char>(*p);
        } else if (control) {
            chunk[n++] = '?';
        } else {
            std::memcpy(chunk + n, p, k);
            n += k;
        }
        p += k;
        left -= k;
    }
    if (n) con_write(chunk, n);
}

void on_break() {
    ignore_break();
    con_printf("\nBreak signaled!\n");
    end_program(1);
}

void on_exit_cleanup() {
    // Whatever ends the program, a file that was being written is incomplete:
    // its temporary file goes, and whatever stands under its name stays (a
    // file that has taken its name is whole).  Nothing is deleted by name.
    ignore_break();
    if (output_file) {
        discard_output(output_file);
        output_file = nullptr;
    }
    output_name[0] = '\0';
    if (at_program_end) at_program_end();
    if (Options.quiet) stdout_to_console();
    con_flush();
}

void poll_keyboard() { poll_console(); }

void sleep_seconds(unsigned seconds) { sleep_whole_seconds(seconds); }

char upcase_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void upcase(char* text) {
    for (; *text != '\0'; ++text) *text = upcase_char(*text);
}
