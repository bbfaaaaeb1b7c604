// Passwords for garbled entries, as both tools take them: the first line of
// a file, or a line typed on the terminal with the echo off.  Never from the
// command line, which every user can read in the process list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace cli {

// A password is one line; a first line longer than this is not a password.
inline constexpr std::size_t PASSWORD_MAX = 4096;

struct PasswordFile {
    enum class Problem { none, cant_open, cant_read, empty, too_long };
    std::string password;  // when `problem` is none
    Problem problem = Problem::none;
    int error = 0;  // errno, for cant_open and cant_read
};

// The first line of the file at `path` ("-": standard input, left open),
// without its line end (LF or CR LF).  Reading stops once a line feed has
// come, so that a pipe whose writer stays open after the line is no wait.
PasswordFile read_password_file(const std::string& path);

struct HiddenLine {
    std::optional<std::string> line;  // empty when the input ended first
    int error = 0;  // errno when the echo could not be switched off; nothing was read
};

// Writes `prompt` to the terminal `fd` and reads one line with the echo
// off.  The line feed is still echoed, so that the next prompt starts on
// its own line; an input that ends before one gets a line feed written.
// While the echo is off, restore_terminal_on_signal() gives the terminal its
// settings back.
HiddenLine read_hidden_line(int fd, const std::string& prompt);

// For a signal handler (async-signal-safe): a terminal whose echo
// read_hidden_line switched off gets its settings back.
void restore_terminal_on_signal();

}  // namespace cli
