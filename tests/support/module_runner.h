// Which module the end-to-end tests start, and how.  By default it is the
// module of this build, executed directly.  DEVADE_TEST_MODULE names another
// one (a build for another processor) and DEVADE_TEST_RUNNER a program that
// runs it (qemu-aarch64-static): the runner is started with the module's path
// and arguments, and finds argv[0] in QEMU_ARGV0, where qemu-user takes it.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// The module under test.
const std::string& module_binary();
// Whether it is started through a runner.  The runner (qemu-user) catches
// every signal itself, so what the process shows of its signal handling is
// the runner's, not the module's.
bool through_runner();

// A program and its command line, ready to be executed in a child: every
// string is made before the fork, so the child only calls execve.
class Exec {
public:
    // `argv` starts with argv[0].  With `as_module` the program is the module
    // under test or a self-extractor made from it, started through the runner
    // when there is one.
    Exec(const std::string& program, const std::vector<std::string>& argv, bool as_module);
    Exec(const Exec&) = delete;  // the pointers point into the strings
    Exec& operator=(const Exec&) = delete;
    // Returns only when the program can't be executed.
    void run() const;

private:
    std::string path_;
    std::vector<std::string> argv_;
    std::vector<std::string> env_;
    std::vector<char*> argv_pointers_;
    std::vector<char*> env_pointers_;
};

}  // namespace test_support
