// Starting another program with a DOS command tail and waiting for it.
//
// The program is looked for where DOS looks for a name without a directory:
// in the current directory only.  It is started directly, never through a
// shell or the search path, and its arguments are the tail's text split at
// blanks, as a DOS runtime splits a command tail for the program it starts.
// Whether it starts at all, and how it ends, is of no concern to the caller.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/process.h"

extern char** environ;

namespace {

// A command tail holds at most 126 characters of text, so it splits into at
// most 63 arguments.
constexpr unsigned TAIL_TEXT_MAX = 126;
constexpr unsigned MAX_ARGUMENTS = TAIL_TEXT_MAX / 2 + 1;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void run_program(const char* name, const unsigned char* tail) {
    // A name without a directory means the current directory, never PATH.
    char host[1024] = "./";
    bool has_directory = false;
    for (const char* p = name; *p != '\0'; ++p) has_directory |= *p == '\\' || *p == '/' || *p == ':';
    if (!host_path(name, has_directory ? host : host + 2, sizeof host - 2)) return;

    // The text runs for the count byte's length, and stops early at a
    // carriage return.
    char text[TAIL_TEXT_MAX + 1];
    unsigned length = 0;
    if (tail != nullptr) {
        unsigned count = tail[0] < TAIL_TEXT_MAX ? tail[0] : TAIL_TEXT_MAX;
        while (length < count && tail[1 + length] != '\r') {
            text[length] = static_cast<char>(tail[1 + length]);
            ++length;
        }
    }
    text[length] = '\0';

    char* argv[MAX_ARGUMENTS + 2];
    unsigned argc = 0;
    argv[argc++] = host;
    for (unsigned i = 0; i < length && argc <= MAX_ARGUMENTS;) {
        if (is_blank(text[i])) {
            text[i++] = '\0';
            continue;
        }
        argv[argc++] = text + i;
        while (i < length && !is_blank(text[i])) ++i;
    }
    argv[argc] = nullptr;

    // Everything printed so far is shown before the program's own output.
    con_flush();
    std::fflush(nullptr);

    // We ignore SIGPIPE and SIGXFSZ for ourselves; the started program gets
    // the usual dispositions (caught signals return to their defaults by
    // themselves).
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) return;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int started = ::posix_spawn(&pid, host, nullptr, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    if (started != 0) return;
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}
