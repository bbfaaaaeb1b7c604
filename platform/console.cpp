// Standard input and output as the DOS console.
//
// Every write to standard output is checked: the first failure other than a
// closed pipe is kept for the end of the run (see `console_write_error`), and
// the run goes on as DOS would, its output lost.
#include "platform/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/process.h"

namespace {

int write_error = 0;

// A reader that went away is the user's choice (`| head`); anything else
// loses output the user expected.  stdio drops what it could not write, so
// the next write starts afresh.
void note_failure() {
    if (errno != EPIPE && write_error == 0) write_error = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
}

void put(const char* text, std::size_t n) {
    errno = 0;
    if (n != 0 && std::fwrite(text, 1, n, stdout) < n) note_failure();
}

void flush_buffer() {
    errno = 0;
    if (std::fflush(stdout) != 0) note_failure();
}

// On a terminal every piece of output is shown at once (the progress field is
// printed without line ends); into a file or pipe it is fully buffered.
int stdout_is_terminal = -1;

void flush_if_terminal() {
    if (stdout_is_terminal < 0) stdout_is_terminal = ::isatty(1) ? 1 : 0;
    if (stdout_is_terminal) flush_buffer();
}

void put_repeated(char c, long count) {
    for (; count > 0; --count) put(&c, 1);
}

// A text given for "%s", its control characters shown as "?": names come
// from the archive, and a terminal must not take them as commands.  Those
// are the bytes below 0x20, 0x7F and the 8-bit controls 0x80 to 0x9F (a
// terminal may act on 0x9B as on ESC "["), raw or in their UTF-8 form C2 80
// to C2 9F, which shows as one "?".  The width pads the shown form.
void put_shown_text(const char* text, bool left, long width, long precision) {
    if (text == nullptr) text = "(null)";
    std::size_t length = std::strlen(text);
    if (precision >= 0 && static_cast<std::size_t>(precision) < length) length = static_cast<std::size_t>(precision);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    long shown_length = static_cast<long>(length);
    bool control = false;
    for (std::size_t i = 0, k; i < length; i += k) {
        k = first_character(bytes + i, length - i, control);
        if (control) shown_length -= static_cast<long>(k) - 1;
    }
    long pad = width - shown_length;
    if (!left) put_repeated(' ', pad);
    char shown[256];
    std::size_t n = 0;
    for (std::size_t i = 0, k; i < length; i += k) {
        k = first_character(bytes + i, length - i, control);
        if (n + k > sizeof shown) {
            put(shown, n);
            n = 0;
        }
        if (control) {
            shown[n++] = '?';
        } else {
            std::memcpy(shown + n, bytes + i, k);
            n += k;
        }
    }
    put(shown, n);
    if (left) put_repeated(' ', pad);
}

// One conversion other than "%s", formatted by the C library.  `spec` holds
// the conversion with every "*" already replaced by its number.
void put_converted(const char* spec, char conversion, const char* length, va_list& args) {
    char text[512];
    int n = 0;
    const bool is_long = std::strcmp(length, "l") == 0;
    const bool is_long_long = std::strcmp(length, "ll") == 0 || std::strcmp(length, "j") == 0;
    const bool is_size = std::strcmp(length, "z") == 0 || std::strcmp(length, "t") == 0;
    switch (conversion) {
        case 'd':
        case 'i':
            if (is_long_long) {
                n = std::snprintf(text, sizeof text, spec, va_arg(args, long long));
            } else if (is_long || is_size) {
                n = std::snprintf(text, sizeof text, spec, va_arg(args, long));
            } else {
                n = std::snprintf(text, sizeof text, spec, va_arg(args, int));
            }
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            if (is_long_long) {
                n = std::snprintf(text, sizeof text, spec, va_arg(args, unsigned long long));
            } else if (is_long || is_size) {
                n = std::snprintf(text, sizeof text, spec, va_arg(args, unsigned long));
            } else {
                n = std::snprintf(text, sizeof text, spec, va_arg(args, unsigned));
            }
            break;
        case 'c':
            n = std::snprintf(text, sizeof text, spec, va_arg(args, int));
            break;
        case 'p':
            n = std::snprintf(text, sizeof text, spec, va_arg(args, void*));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (std::strcmp(length, "L") == 0) {
                n = std::snprintf(text, sizeof text, spec, va_arg(args, long double));
            } else {
                n = std::snprintf(text, sizeof text, spec, va_arg(args, double));
            }
            break;
        default:
            return;
    }
    if (n > 0) put(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
}

// printf with every "%s" text shown through `put_shown_text`.
void put_formatted(const char* format, va_list& args) {
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            const char* literal = p;
            while (*p != '\0' && *p != '%') ++p;
            put(literal, static_cast<std::size_t>(p - literal));
            continue;
        }
        ++p;
        if (*p == '%') {
            put("%", 1);
            ++p;
            continue;
        }
        char spec[64] = "%";
        std::size_t s = 1;
        auto add = [&](const char* text, std::size_t n) {
            if (s + n < sizeof spec) {
                std::memcpy(spec + s, text, n);
                s += n;
                spec[s] = '\0';
            }
        };
        // A "*" takes its number from the arguments, as printf would.
        auto add_number = [&](long& value) {
            if (*p == '*') {
                value = va_arg(args, int);
                ++p;
            } else {
                value = 0;
                while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
            }
            char digits[24];
            int n = std::snprintf(digits, sizeof digits, "%ld", value);
            add(digits, static_cast<std::size_t>(n));
        };
        bool left = false;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
            left |= *p == '-';
            add(p++, 1);
        }
        long width = 0;
        if (*p == '*' || (*p >= '1' && *p <= '9')) add_number(width);
        if (width < 0) {
            left = true;
            width = -width;
        }
        long precision = -1;
        if (*p == '.') {
            add(p++, 1);
            add_number(precision);
        }
        const char* length_start = p;
        while (*p != '\0' && std::strchr("hljztL", *p) != nullptr) ++p;
        char length[4] = "";
        std::size_t length_size = static_cast<std::size_t>(p - length_start);
        if (length_size < sizeof length) std::memcpy(length, length_start, length_size);
        add(length_start, length_size);
        const char conversion = *p;
        if (conversion == '\0') break;
        ++p;
        if (conversion == 's') {
            put_shown_text(va_arg(args, const char*), left, width, precision);
            continue;
        }
        add(&conversion, 1);
        put_converted(spec, conversion, length, args);
    }
}

}  // namespace

void con_printf(const char* format, ...) {
    deliver_pending_break();
    va_list args;
    va_start(args, format);
    put_formatted(format, args);
    va_end(args);
    flush_if_terminal();
}

void con_write(const char* text, std::size_t n) {
    deliver_pending_break();
    put(text, n);
    flush_if_terminal();
}

void con_flush() { flush_buffer(); }

int console_write_error() {
    flush_buffer();
    return write_error;
}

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
    flush_buffer();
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
    flush_buffer();
    if (console_fd < 0) console_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, 1);
        ::close(null_fd);
    }
}

void stdout_to_console() {
    flush_buffer();
    if (console_fd >= 0) ::dup2(console_fd, 1);
}
