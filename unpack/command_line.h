// The command line: devade-unpack [OPTION]... FILE [PATTERN]...
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace unpack {

enum class Mode { extract, list, test };
enum class Overwrite { ask, always, never, older };

struct Options {
    Mode mode = Mode::extract;
    bool verbose = false;
    bool json = false;
    bool dry_run = false;
    bool quiet = false;
    bool overwrite_given = false;
    Overwrite overwrite = Overwrite::ask;
    bool preserve_permissions = false;  // -p: stored modes without the umask
    std::string directory;        // -C; empty: the current directory
    std::string password_file;
    std::string verify_key;       // a minisign public key: only archives signed with it are read
    std::string export_signed;    // write the signed bytes here and the signature beside them
    std::string archive;          // FILE, "-" for standard input
    std::vector<std::string> patterns;
    std::vector<std::string> excludes;   // --exclude, each as given
    unsigned strip_components = 0;       // --strip-components
    bool to_stdout = false;              // -O: the data to standard output
    bool force_stdout = false;           // --force-stdout: also to a terminal
    unsigned threads = 0;                // -T: files written at once; 0: the processors available
    bool help = false;
    bool version = false;
};

// A command line that can't be used: exit 2, with a hint to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Options parse_command_line(int argc, char** argv);

extern const char* const USAGE_TEXT;

}  // namespace unpack
