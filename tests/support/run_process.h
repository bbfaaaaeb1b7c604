// Starting the module (or any program) as a process, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct RunResult {
    int exit_code = -1;       // -1 when killed by a signal
    int signal = 0;
    std::string out;          // standard output
    std::string err;          // standard error
};

struct RunSpec {
    std::string program;                   // the file to execute; empty: the module
    bool made_from_module = false;         // program is a self-extractor made from the module
    std::string argv0;                     // argv[0]; default: program
    std::vector<std::string> args;         // argv[1..]
    std::string cwd;                       // default: the current directory
    std::string input;                     // written to standard input, then closed
    bool no_stdin = false;                 // standard input closed entirely
};

RunResult run(const RunSpec& spec);

// A fresh directory under the build's temporary area, removed by the caller
// (or left for inspection when a test fails).
std::string make_temp_dir(const std::string& tag);
void remove_tree(const std::string& path);

}  // namespace test_support
