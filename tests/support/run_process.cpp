/*
 * Starts a program in a child process with its three standard streams on pipes, feeds its input,
 * collects both outputs and reports how it ended. The helpers around it prepare such a run as
 * another user: choose the user, make sure the program is executable for it, fill in the spec, and
 * hand over a scratch directory. Forked children leave through _exit, so the parent's static
 * destructors, one of which deletes the shared program copies, never run in a child.
 */
#include "tests/support/run_process.h"

#include "tests/support/module_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace test_support {

RunResult run(const RunSpec& spec) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the started program; the copies dup2 makes
    // below on 0, 1 and 2 lose that flag and survive.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe");
    const bool module = spec.program.empty() || spec.made_from_module;
    const std::string program = spec.program.empty() ? module_binary() : spec.program;
    std::vector<std::string> argv = {spec.argv0.empty() ? program : spec.argv0};
    argv.insert(argv.end(), spec.args.begin(), spec.args.end());
    // Built before the fork, so that the child has only to call run() on it.
    const Exec exec(program, argv, module);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (spec.no_stdin)
            close(0);
        else
            dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (spec.umask >= 0) ::umask(static_cast<mode_t>(spec.umask));
        // Groups go first, then the group id, then the user id: once setuid has given up root, the
        // other two calls would be refused. Exit code 126 marks a failed switch.
        if (spec.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(spec.gid)) != 0)) _exit(126);
        if (spec.uid >= 0 && setuid(static_cast<uid_t>(spec.uid)) != 0) _exit(126);
        // After the user switch, so the directory must be accessible to the target user, not just
        // to root.
        if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(127);
        // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE from its
        // first run on; the program should start with the default.
        signal(SIGPIPE, SIG_DFL);
        exec.run();
        // Reached only when the program could not be started.
        _exit(127);
    }
    // The parent must drop the child's ends: while it held a write end itself, the reads below
    // would never see end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    // Feed standard input and drain both outputs without deadlocking.
    RunResult result;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    if (spec.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    // A child that exits without reading its input then makes write fail with EPIPE instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    bool out_open = true, err_open = true;
    // Ends when both outputs reach end of file, not when the child exits: a descendant that
    // inherited them keeps the loop going.
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_i = n++; }
        if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_i = n++; }
        if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; in_i = n++; }
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char buf[65536];
        // Any event counts, not just POLLIN: a hang-up is reported as POLLHUP, and the read that
        // returns 0 is what closes this side.
        if (out_i >= 0 && fds[out_i].revents) {
            ssize_t r = read(out_pipe[0], buf, sizeof buf);
            if (r > 0) result.out.append(buf, r); else out_open = false;
        }
        if (err_i >= 0 && fds[err_i].revents) {
            ssize_t r = read(err_pipe[0], buf, sizeof buf);
            if (r > 0) result.err.append(buf, r); else err_open = false;
        }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t w = write(in_fd, spec.input.data() + written, spec.input.size() - written);
            if (w > 0) written += w;
            if (w <= 0 || written == spec.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::optional<User> unprivileged_user() {
    if (geteuid() != 0) return User{geteuid(), getegid()};
    // An id counts only if the user database has an entry for it, which also supplies the group.
    for (uid_t uid : {65534u, 1000u})
        if (const passwd* p = getpwuid(uid)) return User{p->pw_uid, p->pw_gid};
    return std::nullopt;
}

namespace {

// Whether `user` can execute `path`: a checkout under root's home (0700) is
// out of reach of every other user.
bool reachable_by(const std::string& path, const User& user) {
    // Tried in a child because dropping root can't be undone. After setuid the real id is the
    // user's too, and that is the one access() checks. Exit codes 1 and 2 both count as
    // unreachable.
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(2);
        _exit(access(path.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A copy of `path` that every user can execute, made once per program.
std::string shared_copy(const std::string& path) {
    // program → its copy, each in a directory of its own, removed at exit.
    static struct Copies {
        std::map<std::string, std::string> of;
        std::vector<std::string> dirs;
        ~Copies() {
            for (const std::string& dir : dirs) remove_tree(dir);
        }
    } copies_made;
    auto& copies = copies_made.of;
    if (auto it = copies.find(path); it != copies.end()) return it->second;
    const std::string dir = make_temp_dir("programs");
    // Registered before the copy is made, so the directory is removed at exit even if copying
    // throws.
    copies_made.dirs.push_back(dir);
    ::chmod(dir.c_str(), 0755);
    const std::string copy = dir + "/" + std::filesystem::path(path).filename().string();
    std::filesystem::copy_file(path, copy);
    ::chmod(copy.c_str(), 0755);
    return copies[path] = copy;
}

}  // namespace

std::string program_reachable_by(const std::string& path, const User& user) {
    return reachable_by(path, user) ? path : shared_copy(path);
}

void run_as(RunSpec& spec, const User& user, mode_t umask) {
    if (geteuid() == 0) {
        spec.uid = static_cast<int>(user.uid);
        spec.gid = static_cast<int>(user.gid);
        if (spec.program.empty()) {
            spec.program = module_binary();
            // run() recognises the module by an empty program; with the path now filled in, this
            // flag keeps it treated as the module.
            spec.made_from_module = true;
        }
        spec.program = program_reachable_by(spec.program, user);
    }
    spec.umask = static_cast<int>(umask);
}

void give_to(const std::string& path, const User& user) {
    if (geteuid() != 0) return;
    if (lchown(path.c_str(), user.uid, user.gid) != 0) throw std::runtime_error("lchown " + path);
    // For a plain file the iterator only sets ec, the loop is skipped, and the lchown above was
    // all that was needed.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (lchown(it->path().c_str(), user.uid, user.gid) != 0)
            throw std::runtime_error("lchown " + it->path().string());
}

std::string make_temp_dir(const std::string& tag) {
    static std::atomic<int> counter{0};
    const char* base = std::getenv("TMPDIR");
    std::string root = std::string(base && *base ? base : "/tmp") + "/devade-tests";
    std::filesystem::create_directories(root);
    // With tag "programs" in process 4321, the first call gives "programs-4321-0-XXXXXX"; mkdtemp
    // overwrites the X's in place, hence the writable, null-terminated buffer.
    std::string templ = root + "/" + tag + "-" + std::to_string(getpid()) + "-" +
                        std::to_string(counter++) + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
    return buf.data();
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    // Read-only files and directories left by extraction tests must go too.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink(ec))  // a link extracted by a test may point anywhere
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow,
                                         ec);
    std::filesystem::remove_all(path, ec);
}

}  // namespace test_support
