// Questions to the user: one typed line, judged as Yes, No or Quit.
//
// An answer is any beginning of one of the words NO, YES and QUIT, in any
// case, after leading spaces; the whole rest of the line must fit the word,
// so "Y", "ye" and "  yes" are Yes, while "yesx", "y " and a tab before the
// letter match nothing and the question is put again in its short form.
//
// Once standard input has ended no answer can ever come: a yes/no question
// would be asked again without end, and an install directory would silently
// become the current one.  A line read that finds the input already ended
// (not even an empty line typed) therefore ends the run with a message and
// exit code 1, like Quit, before anything more is extracted.  A user who
// wants no questions at all runs with -y.
#include "commands/prompts.h"

#include <cstring>

#include "platform/console.h"
#include "platform/process.h"
#include "state/run_state.h"

namespace {

constexpr unsigned ANSWER_SIZE = 40;  // at most 39 characters are judged

// Device information bits of standard input.
constexpr unsigned DEVICE_CHARACTER = 0x80;
constexpr unsigned DEVICE_RAW = 0x20;

// True when `answer` (n characters) is a beginning of `word`.
bool abbreviates(const char* answer, unsigned n, const char* word) {
    return n <= std::strlen(word) && std::strncmp(answer, word, n) == 0;
}

}  // namespace

unsigned read_line(char* buffer, unsigned size) {
    // Raw mode gives no line editing and no line ends to wait for; the user
    // is told to let -y answer instead.  A failed query has every bit set.
    unsigned info = stdin_device_info();
    if ((info & DEVICE_CHARACTER) != 0 && (info & DEVICE_RAW) != 0) {
        fatal_error("Can't accept input in RAW mode.  Try /y switch.");
    }
    unsigned stored = 0;
    bool any = false;
    for (;;) {
        int c = con_getc();
        if (c < 0 || c == '\n') {
            if (c == '\n') any = true;
            break;
        }
        any = true;
        // The rest of an overlong line is read and dropped, so the next
        // question starts on a fresh line.
        if (size > 0 && stored < size - 1) buffer[stored++] = static_cast<char>(c);
    }
    if (size > 0) buffer[stored] = '\0';
    if (!any) fatal_error("No answer: standard input has ended");
    return stored;
}

int ask_yes_no_quit() {
    for (;;) {
        char answer[ANSWER_SIZE];
        read_line(answer, sizeof answer);
        char* rest = answer;
        while (*rest == ' ') ++rest;
        if (*rest != '\0') {
            upcase(rest);
            unsigned n = static_cast<unsigned>(std::strlen(rest));
            if (abbreviates(rest, n, "NO")) return 0;
            if (abbreviates(rest, n, "YES")) return 1;
            if (abbreviates(rest, n, "QUIT")) end_program(1);
        }
        con_printf("Yes, No, or Quit? ");
    }
}
