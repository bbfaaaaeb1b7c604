/*
 * Settles which program a test executes and lays out its argument and environment arrays ahead of
 * the fork. The environment variables are read once, at first use, and changing them later in the
 * process has no effect on the choice.
 */
#include "tests/support/module_runner.h"

#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace test_support {

namespace {

// A variable set to an empty string counts as unset.
std::string from_environment(const char* name, const std::string& otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : otherwise;
}

const std::string& runner() {
    static const std::string path = from_environment("DEVADE_TEST_RUNNER", "");
    return path;
}

}  // namespace

const std::string& module_binary() {
    static const std::string path = from_environment("DEVADE_TEST_MODULE", DEVADE_BINARY);
    return path;
}

bool through_runner() { return !runner().empty(); }

Exec::Exec(const std::string& program, const std::vector<std::string>& argv, bool as_module) {
    for (char** e = environ; *e != nullptr; ++e) env_.emplace_back(*e);
    if (as_module && !runner().empty()) {
        path_ = runner();
        argv_ = {runner(), program};
        // The runner takes the program's path in place of argv[0], so {"SETUP.EXE", "-x"} becomes
        // {runner, program, "-x"}.
        argv_.insert(argv_.end(), argv.begin() + (argv.empty() ? 0 : 1), argv.end());
        env_.push_back("QEMU_ARGV0=" + (argv.empty() ? program : argv[0]));
    } else {
        path_ = program;
        argv_ = argv;
    }
    // Pointers are collected only when the strings are all in place, as a growing vector would
    // move them. execve needs the null at the end of both arrays.
    for (std::string& a : argv_) argv_pointers_.push_back(a.data());
    argv_pointers_.push_back(nullptr);
    for (std::string& e : env_) env_pointers_.push_back(e.data());
    env_pointers_.push_back(nullptr);
}

void Exec::run() const { ::execve(path_.c_str(), argv_pointers_.data(), env_pointers_.data()); }

}  // namespace test_support
