/*
 * Turns the outcome of reading a password file into either the password or a one-line reason in
 * `problem`, which stays untouched on success, so the returned optional is what a caller must
 * test.
 */
#include "unpack/password.h"

#include "cli/password_input.h"
#include "cli/system_error.h"

namespace unpack {

std::optional<std::string> password_from_file(const std::string& path, std::string& problem) {
    using Problem = cli::PasswordFile::Problem;
    cli::PasswordFile read = cli::read_password_file(path);
    switch (read.problem) {
    case Problem::none: return std::move(read.password);
    case Problem::cant_open:
    case Problem::cant_read: problem = cli::system_error_text(read.error); break;
    case Problem::empty: problem = "the password is empty"; break;
    case Problem::too_long: problem = "the first line is too long for a password"; break;
    }
    return std::nullopt;
}

}  // namespace unpack
