// The packing tool's command line: GNU-style short and long options, then the
// files and directories to pack.
#pragma once

#include <string>
#include <vector>

namespace pack {

enum class OutputFormat {
    sfx,   // the module with the archive appended: runnable at once
    mz,    // the archive behind a small MZ stub
    bare,  // the archive alone
};

struct PackOptions {
    std::string output;                   // "-": standard output
    bool force = false;
    OutputFormat format = OutputFormat::sfx;
    std::string stub;                     // empty: look for the module
    std::string processor;                // --arch; empty: this machine's
    int level = 6;                        // 0 stores, 1..9 compress with growing effort
    std::vector<std::string> text_globs;  // files matching one of these are text
    std::vector<std::string> exclude_globs;  // paths matching one of these are left out
    bool ignore_failed_read = false;      // an unreadable file or directory in a tree: warn, go on
    unsigned threads = 0;                 // threads that compress; 0: one per processor available
    std::string comment_file;             // empty: no comment; "-": standard input
    bool ask_password = false;            // garble, password from the terminal
    std::string password_file;            // garble, password from this file ("-": stdin)
    bool dos = false;                     // no Unix metadata: links skipped, as DOS-era readers need
    bool verify = true;                   // read the archive back and decode every entry before the rename
    std::string run_command;              // --run: the setup command, shell-like words; empty: none
    std::string licence_file;             // --license: shown and accepted before the setup command
    bool run_in_target = false;           // the setup command runs in the target directory
    bool envelope = true;                 // end the output with the security envelope
    std::string sign_key;                 // a minisign secret key file: sign the envelope
    std::string sign_password_file;       // its password ("-": stdin); empty: asked when needed
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> inputs;

    bool garbled() const { return ask_password || !password_file.empty(); }
    bool to_standard_output() const { return output == "-"; }
};

// Throws UsageError for anything it can't accept.  With --help or --version
// the other checks are skipped.
PackOptions parse_command_line(int argc, char** argv);

void print_help();
void print_version();

}  // namespace pack
