#include "platform/setup_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/process.h"

namespace {

bool allows_programs(const char* dir) {
    struct statvfs vfs;
    return ::statvfs(dir, &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) == 0;
}

bool make_in(const char* base, char* path, unsigned size) {
    int n = std::snprintf(path, size, "%s/devade-XXXXXX", base);
    if (n <= 0 || static_cast<unsigned>(n) >= size) return false;
    // mkdtemp makes it 0700 whatever the umask.
    return ::mkdtemp(path) != nullptr;
}

// A directory that its owner can't read (mode 0 or 0300): it is taken
// without following a link, its mode set through that descriptor, then
// opened for reading, still the same directory.
int open_up(int dir, const char* name) {
    int path = ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (path < 0) return -1;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", path);
    int sub = ::chmod(proc, S_IRWXU) == 0 ? ::open(proc, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(path);
    return sub;
}

// Removes what `dir` (an open directory) holds; the directory itself stays.
bool empty_directory(int dir, unsigned depth) {
    // A tree deeper than any stored name allows was not made by extraction.
    if (depth > 300) return false;
    // Read-only directories were extracted so; the owner may open them up.
    ::fchmod(dir, S_IRWXU);
    int walk = ::dup(dir);
    if (walk < 0) return false;
    DIR* d = ::fdopendir(walk);
    if (!d) {
        ::close(walk);
        return false;
    }
    bool ok = true;
    while (dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (::unlinkat(dir, name, 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) {
            ok = false;
            continue;
        }
        int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0 && errno == EACCES) sub = open_up(dir, name);
        if (sub < 0) {
            ok = false;
            continue;
        }
        if (!empty_directory(sub, depth + 1)) ok = false;
        ::close(sub);
        if (::unlinkat(dir, name, AT_REMOVEDIR) != 0) ok = false;
    }
    ::closedir(d);
    return ok;
}

extern "C" void child_ended(int) {}

}  // namespace

bool make_work_directory(const char* beside, char* path, unsigned size, char* passed_over, unsigned passed_size) {
    if (passed_size > 0) passed_over[0] = '\0';
    char cache[1024] = "";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        int n = std::snprintf(cache, sizeof cache, "%s/.cache", home);
        if (n <= 0 || static_cast<unsigned>(n) >= sizeof cache) cache[0] = '\0';
    }
    const char* tmp = std::getenv("TMPDIR");
    if (!tmp || tmp[0] != '/') tmp = "/tmp";
    const char* places[] = {tmp, beside, cache};
    for (const char* base : places) {
        if (!base || base[0] != '/') continue;
        if (base == cache) ::mkdir(cache, S_IRWXU);  // a fresh home may not have one yet
        struct stat st;
        if (::stat(base, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (!allows_programs(base)) {
            if (passed_size > 0 && passed_over[0] == '\0') std::snprintf(passed_over, passed_size, "%s", base);
            continue;
        }
        if (make_in(base, path, size)) return true;
    }
    return false;
}

bool remove_tree(const char* path) {
    int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return errno == ENOENT;
    bool ok = empty_directory(dir, 0);
    ::close(dir);
    return ::rmdir(path) == 0 && ok;
}

int run_and_wait(const char* program, const char* dir, char* const* argv, char* const* envp, int* start_error) {
    *start_error = 0;
#ifdef DEVADE_FUZZ
    // Fuzz inputs are archives of any content: nothing of theirs is run.
    (void)program, (void)dir, (void)argv, (void)envp;
    *start_error = ENOEXEC;
    return -1;
#endif
    con_flush();
    // Breaks are held back while the program runs and looked at between
    // waits, so none is lost between a look and the next wait.
    sigset_t held, before;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigaddset(&held, SIGCHLD);
    struct sigaction chld {}, old_chld {};
    chld.sa_handler = child_ended;
    sigemptyset(&chld.sa_mask);
    ::sigaction(SIGCHLD, &chld, &old_chld);
    ::sigprocmask(SIG_BLOCK, &held, &before);

    // The child tells a failed start through a pipe that closes on exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *start_error = errno;
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::sigaction(SIGCHLD, &old_chld, nullptr);
        return -1;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        // The program starts with the signals as a shell would give them:
        // nothing held, a closed pipe and the file-size limit deadly again.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        ::signal(SIGCHLD, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        int error = 0;
        if (::chdir(dir) != 0)
            error = errno;
        else
            ::execve(program, argv, envp);
        if (error == 0) error = errno;
        if (::write(report[1], &error, sizeof error) < 0) {
            // The parent then sees a program that ended at once.
        }
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        *start_error = errno;
        ::close(report[0]);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::sigaction(SIGCHLD, &old_chld, nullptr);
        return -1;
    }
    int error = 0;
    ssize_t got;
    do got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);

    int status = 0;
    sigset_t waiting = before;
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGHUP);
    sigdelset(&waiting, SIGCHLD);
    for (;;) {
        bool from_terminal = false;
        if (int sig = take_break_signal(&from_terminal); sig != 0 && !from_terminal) ::kill(pid, sig);
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            status = 0;
            break;
        }
        if (r == 0) ::sigsuspend(&waiting);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGCHLD, &old_chld, nullptr);
    if (got == static_cast<ssize_t>(sizeof error)) {
        *start_error = error;
        return -1;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
