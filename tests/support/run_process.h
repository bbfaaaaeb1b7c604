// Starting the module (or any program) as a process, for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <optional>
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
    // Run as another user (its own group alone) and with a umask; -1 leaves
    // each as this process has it.  See unprivileged_user().
    int uid = -1;
    int gid = -1;
    int umask = -1;
};

// A user other than root, for tests where permissions matter (root ignores
// mode bits).  When this process is root: nobody (65534), or the user 1000
// when there is no nobody; when it is not root, itself (a child then keeps
// its user).  nullopt when none is there: the test should GTEST_SKIP.
struct User {
    uid_t uid;
    gid_t gid;
};
std::optional<User> unprivileged_user();

// `path` when `user` can execute it, else a copy that every user can (a
// checkout under root's home is out of other users' reach).
std::string program_reachable_by(const std::string& path, const User& user);

// `spec` set to run as `user` with `umask`.
void run_as(RunSpec& spec, const User& user, mode_t umask);

// Hands `path` and everything below it to `user`, so that a process run as
// that user owns its scratch directory.
void give_to(const std::string& path, const User& user);

RunResult run(const RunSpec& spec);

// A fresh directory under the build's temporary area, removed by the caller
// (or left for inspection when a test fails).
std::string make_temp_dir(const std::string& tag);
void remove_tree(const std::string& path);

}  // namespace test_support
