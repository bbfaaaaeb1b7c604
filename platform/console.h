// Standard input and output as the console.
#pragma once

#include <cstddef>

// The control characters that texts from an archive must not bring to a
// terminal: the bytes below 0x20, 0x7F and the 8-bit controls 0x80 to 0x9F
// (on which a terminal may act as on ESC and a second byte), and those
// 8-bit controls in their UTF-8 form, C2 80 to C2 9F.  A valid UTF-8
// sequence of any other character is one character, whatever its bytes.
inline bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// The number of bytes of the first character of `p` (at most `left`, at
// least 1), and in `control` whether it is a control character.
inline unsigned first_character(const unsigned char* p, std::size_t left, bool& control) {
    unsigned n = 0;
    unsigned code = 0;
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        n = 2, code = p[0] & 0x1Fu;
    } else if ((p[0] & 0xF0) == 0xE0) {
        n = 3, code = p[0] & 0x0Fu;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        n = 4, code = p[0] & 0x07u;
    }
    bool valid = n != 0 && n <= left;
    for (unsigned k = 1; valid && k < n; ++k) {
        valid = (p[k] & 0xC0) == 0x80;
        code = code << 6 | (p[k] & 0x3Fu);
    }
    if (valid && n == 3) valid = code >= 0x800 && (code < 0xD800 || code > 0xDFFF);
    if (valid && n == 4) valid = code >= 0x10000 && code <= 0x10FFFF;
    if (!valid) {
        control = is_control_byte(p[0]);
        return 1;
    }
    control = code <= 0x9F;
    return n;
}

// Formatted output to standard output; delivers a pending break first.  Every
// text given for "%s" is shown with its control characters as "?" (one for
// each, the two bytes of a UTF-8 one included): such texts (names from the
// archive above all) must not reach a terminal as escape sequences or line
// breaks.  Widths pad the shown form.
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text written exactly as given.
void con_write(const char* text, std::size_t n);
void con_flush();

// The error of the first write to standard output that failed, other than a
// write to a closed pipe (whose reader chose to stop reading); 0 when none
// has failed.  Flushes first.
int console_write_error();

// Device information of standard input: bit 0x80 character device, bit 0x20
// raw mode (a terminal with canonical mode off); all bits set when the query
// fails.
unsigned stdin_device_info();

// One character of standard input in text mode (carriage returns dropped);
// -1 at end of input.  Standard output is flushed first, so a question is
// seen before its answer is read.
int con_getc();

// Asks for the status of standard input, which lets a pending break in.
void poll_console();

// Standard output on the null device ("NUL") and back on the console ("CON",
// the standard output the program started with).
void stdout_to_null();
void stdout_to_console();
