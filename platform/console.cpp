// Standard input and output as the DOS console.
#include "platform/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/process.h"

// On a terminal every piece of output is shown at once (the progress field is
// printed without line ends); into a file or pipe it is fully buffered.
static int stdout_is_terminal = -1;

static void flush_if_terminal() {
    if (stdout_is_terminal < 0) stdout_is_terminal = ::isatty(1) ? 1 : 0;
    if (stdout_is_terminal) std::fflush(stdout);
}

void con_printf(const char* format, ...) {
    deliver_pending_break();
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    flush_if_terminal();
}

void con_write(const char* text, std::size_t n) {
    deliver_pending_break();
    std::fwrite(text, 1, n, stdout);
    flush_if_terminal();
}

void con_flush() { std::fflush(stdout); }

unsigned stdin_device_info() {
    struct stat st;
    if (::fstat(0, &st) != 0) return 0xFFFF;
    unsigned info = 0;
    if (::isatty(0)) {
        info |= 0x80;
        struct termios t;
        if (::tcgetattr(0, &t) != 0) return 0xFFFF;
        if (!(t.c_lflag & ICANON)) info |= 0x20;
    }
    return info;
}

int con_getc() {
    std::fflush(stdout);
    for (;;) {
        deliver_pending_break();
        unsigned char c;
        ssize_t n = ::read(0, &c, 1);
        if (n == 1) {
            if (c == '\r') continue;  // text mode drops carriage returns
            return c;
        }
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

void poll_console() { deliver_pending_break(); }

// The standard output the program started with, kept so that "CON" can give
// it back after "NUL".
static int console_fd = -1;

void stdout_to_null() {
    std::fflush(stdout);
    if (console_fd < 0) console_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, 1);
        ::close(null_fd);
    }
}

void stdout_to_console() {
    std::fflush(stdout);
    if (console_fd >= 0) ::dup2(console_fd, 1);
}
