// The toolkit devade-pack and devade-unpack share (cli/): the figures of the
// progress line, whole writes against a file size limit, the first line of a
// password file, a line read with the echo off, DOS stamps in local time and
// the shape of a message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "cli/local_time.h"
#include "cli/messages.h"
#include "cli/password_input.h"
#include "cli/progress_meter.h"
#include "cli/write_all.h"

namespace {

using zuk::format::DosTimeFit;

class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/devade-cli-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name, const std::string& content) const {
        const std::string p = path_ + "/" + name;
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string read_fd(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
}

TEST(CliProgressMeter, AmountsAreBinaryUnitsWithOneDecimal) {
    const struct {
        double bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1048524, "1023.9 KiB"},  // the last that shows below 1024.0
        {1048525, "1.0 MiB"},     // would round to 1024.0 KiB
        {2 << 20, "2.0 MiB"},
        {256.0 * (1 << 20), "256.0 MiB"},
        {1.5 * (1 << 30), "1.5 GiB"},
        {1023.97, "1.0 KiB"},  // a rate of just under 1 KiB/s
        {18446744073709551615.0, "16.0 EiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::byte_amount(c.bytes), c.text) << c.bytes;
}

TEST(CliProgressMeter, DurationsAreMinutesOrHoursAndUnknownWhenOutOfRange) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},
        {42.4, "0:42"},
        {59.5, "1:00"},
        {3723, "1:02:03"},
        {359999, "99:59:59"},
        {360000, "-:--"},
        {-1, "-:--"},
        {std::numeric_limits<double>::quiet_NaN(), "-:--"},
        {std::numeric_limits<double>::infinity(), "-:--"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::duration_text(c.seconds), c.text) << c.seconds;
}

// Runs `body` in a child process and gives its exit status (or 128 + signal).
template <typename Body>
int in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CliWriteAll, AFileSizeLimitEndsTheWriteWithItsErrorAfterThePartThatFits) {
    ScratchDir dir;
    const std::string path = dir.path() + "/limited";
    // A user's shell may leave a file size limit; with SIGXFSZ ignored the
    // write that crosses it is short, and the next one fails with EFBIG.
    for (const bool positioned : {false, true}) {
        SCOPED_TRACE(positioned ? "write_all_at" : "write_all");
        const int result = in_child([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1000, 1000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const std::string data(5000, 'x');
            return positioned ? cli::write_all_at(fd, data.data(), data.size(), 10) : cli::write_all(fd, data);
        });
        EXPECT_EQ(result, EFBIG);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 1000);
    }
}

TEST(CliWriteAll, WritesEverythingThroughAPipeAndReportsAClosedOne) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const std::string data(1 << 20, 'p');  // far more than the pipe holds
    std::string received;
    std::thread reader([&] { received = read_fd(pipe_fds[0]); });
    EXPECT_EQ(cli::write_all(pipe_fds[1], data), 0);
    ::close(pipe_fds[1]);
    reader.join();
    ::close(pipe_fds[0]);
    EXPECT_EQ(received.size(), data.size());

    // No reader: EPIPE (the tools ignore SIGPIPE, as the child does here).
    const int result = in_child([] {
        ::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (::pipe(fds) != 0) return 99;
        ::close(fds[0]);
        return cli::write_all(fds[1], std::string("lost"));
    });
    EXPECT_EQ(result, EPIPE);
}

TEST(CliWriteAll, AtAnOffsetLeavesTheFilePosition) {
    ScratchDir dir;
    const std::string path = dir.file("f", "0123456789");
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(cli::write_all_at(fd, "ab", 2, 4), 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    EXPECT_EQ(read_fd(fd), "0123ab6789");
    ::close(fd);
}

TEST(CliPasswordFile, TakesTheFirstLineWithoutItsEnd) {
    using Problem = cli::PasswordFile::Problem;
    const struct {
        const char* what;
        std::string content;
        Problem problem;
        std::string password;
    } cases[] = {
        {"LF", "secret\nsecond line\n", Problem::none, "secret"},
        {"CR LF", "secret\r\n", Problem::none, "secret"},
        {"no line end", "secret", Problem::none, "secret"},
        {"inner CR kept", "se\rcret\n", Problem::none, "se\rcret"},
        {"blanks kept", " secret \n", Problem::none, " secret "},
        {"empty file", "", Problem::empty, ""},
        {"empty first line", "\nsecret\n", Problem::empty, ""},
        {"CR LF alone", "\r\n", Problem::empty, ""},
        {"longest line", std::string(cli::PASSWORD_MAX, 'k') + "\n", Problem::none, std::string(cli::PASSWORD_MAX, 'k')},
        {"long file, short line", "secret\n" + std::string(100000, 'z'), Problem::none, "secret"},
        {"line too long", std::string(cli::PASSWORD_MAX + 1, 'k') + "\n", Problem::too_long, ""},
        {"endless line", std::string(100000, 'k'), Problem::too_long, ""},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const cli::PasswordFile read = cli::read_password_file(dir.file("pw", c.content));
        EXPECT_EQ(read.problem, c.problem);
        EXPECT_EQ(read.password, c.password);
    }
}

TEST(CliPasswordFile, SaysWhyItCantBeReadAndStopsAtTheLineOnStandardInput) {
    using Problem = cli::PasswordFile::Problem;
    ScratchDir dir;
    cli::PasswordFile read = cli::read_password_file(dir.path() + "/missing");
    EXPECT_EQ(read.problem, Problem::cant_open);
    EXPECT_EQ(read.error, ENOENT);
    read = cli::read_password_file(dir.path());
    EXPECT_EQ(read.problem, Problem::cant_read);
    EXPECT_EQ(read.error, EISDIR);

    // Standard input as a pipe whose writer stays open after the line: the
    // line is taken without waiting for the end, and the descriptor stays.
    const int result = in_child([] {
        int fds[2];
        if (::pipe(fds) != 0 || ::dup2(fds[0], 0) != 0) return 99;
        if (::write(fds[1], "from pipe\n", 10) != 10) return 98;
        const cli::PasswordFile got = cli::read_password_file("-");
        if (got.problem != Problem::none || got.password != "from pipe") return 1;
        return ::fcntl(0, F_GETFD) == -1 ? 2 : 0;
    });
    EXPECT_EQ(result, 0);
}

struct Pty {
    int master = -1;
    int slave = -1;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    bool echo_on() const {
        termios t{};
        return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
};

// Reads the master side until `marker` has come (or the slave is gone).
std::string screen_until(int master, const std::string& marker) {
    std::string seen;
    char c;
    while (seen.find(marker) == std::string::npos && ::read(master, &c, 1) == 1) seen += c;
    return seen;
}

TEST(CliHiddenLine, ReadsWithoutEchoAndGivesTheSettingsBack) {
    const struct {
        const char* what;
        const char* typed;
        std::optional<std::string> line;
    } cases[] = {
        {"a line", "pty secret\n", "pty secret"},
        {"CR LF", "pty secret\r\n", "pty secret"},
        {"the input ends", "\x04", std::nullopt},  // ^D on an empty line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        termios raw_cr{};
        ::tcgetattr(pty.slave, &raw_cr);
        raw_cr.c_iflag &= static_cast<tcflag_t>(~ICRNL);  // keep a typed CR as it is
        ::tcsetattr(pty.slave, TCSANOW, &raw_cr);
        ASSERT_TRUE(pty.echo_on());
        std::string screen;
        // Typed only once the prompt shows: switching the echo off drops
        // what was typed before.
        std::thread user([&] {
            screen = screen_until(pty.master, "Password: ");
            if (::write(pty.master, c.typed, std::strlen(c.typed)) < 0) return;
        });
        const cli::HiddenLine read = cli::read_hidden_line(pty.slave, "Password: ");
        user.join();
        EXPECT_EQ(read.error, 0);
        EXPECT_EQ(read.line, c.line);
        EXPECT_TRUE(pty.echo_on());
        // What the terminal shows after the prompt: the line feed alone.
        termios t{};
        ::tcgetattr(pty.slave, &t);
        t.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(pty.slave, TCSANOW, &t);
        ASSERT_EQ(::write(pty.slave, "|", 1), 1);
        screen += screen_until(pty.master, "|");
        EXPECT_EQ(screen.find("secret"), std::string::npos) << screen;
        EXPECT_NE(screen.find("Password: \r\n|"), std::string::npos) << screen;
    }
}

TEST(CliHiddenLine, NotATerminalGivesItsErrorAndReadsNothing) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x\n", 2), 2);
    const cli::HiddenLine read = cli::read_hidden_line(fds[0], "Password: ");
    EXPECT_EQ(read.error, ENOTTY);
    EXPECT_FALSE(read.line);
    char c;
    EXPECT_EQ(::read(fds[0], &c, 1), 1);  // the input is still there
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(CliHiddenLine, ASignalWhileAskingGivesTheEchoBack) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct sigaction sa {};
        sa.sa_handler = [](int sig) {
            cli::restore_terminal_on_signal();
            ::signal(sig, SIG_DFL);
            ::raise(sig);
        };
        ::sigaction(SIGTERM, &sa, nullptr);
        cli::read_hidden_line(pty.slave, "Password: ");
        ::_exit(0);
    }
    screen_until(pty.master, "Password: ");
    EXPECT_FALSE(pty.echo_on());
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(pty.echo_on());
}

// Sets TZ for the life of the object.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (had_) ::setenv("TZ", saved_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

TEST(CliLocalTime, StampsAreLocalTimeInTwoSecondStepsHeldInsideTheirYears) {
    // Central European time with its summer time, as a POSIX rule (no zone
    // files needed): UTC+1, UTC+2 from the last Sunday of March.
    const TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const struct {
        std::int64_t seconds;
        const char* text;
        DosTimeFit fit;
    } cases[] = {
        {315529200, "1980-01-01 00:00:00", DosTimeFit::exact},         // the first stamp
        {315529199, "1980-01-01 00:00:00", DosTimeFit::before_1980},   // a second before it
        {0, "1980-01-01 00:00:00", DosTimeFit::before_1980},
        {1719835201, "2024-07-01 14:00:00", DosTimeFit::exact},        // summer, odd second down
        {1735689599, "2025-01-01 00:59:58", DosTimeFit::exact},        // winter
        {4354815598, "2107-12-31 23:59:58", DosTimeFit::exact},        // the last stamp
        {4354815600, "2107-12-31 23:59:58", DosTimeFit::after_2107},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const cli::LocalDosStamp stamp = cli::local_dos_stamp(c.seconds);
        EXPECT_EQ(cli::dos_stamp_text(stamp.value), c.text);
        EXPECT_EQ(stamp.fit, c.fit);
        if (c.fit == DosTimeFit::exact) {
            EXPECT_EQ(cli::dos_stamp_moment(stamp.value), c.seconds - c.seconds % 2);
        }
    }
}

TEST(CliLocalTime, ADamagedStampsFieldsCarryIntoTheNextUnit) {
    const TimeZone zone("UTC0");
    // Month 13 of 1999 is January 2000; day 0 of March is the last of February.
    const std::uint32_t month_13 = zuk::format::dos_time_stamp({1999, 13, 1, 0, 0, 0});
    const std::uint32_t day_0 = zuk::format::dos_time_stamp({2000, 3, 0, 12, 0, 0});
    EXPECT_EQ(cli::dos_stamp_text(month_13), "1999-13-01 00:00:00");  // the text shows the fields as stored
    EXPECT_EQ(cli::dos_stamp_moment(month_13), 946684800);               // 2000-01-01
    EXPECT_EQ(cli::dos_stamp_moment(day_0), 951825600);                  // 2000-02-29 12:00
}

TEST(CliMessages, ProgramSubjectReasonOnOneLineAfterTheProgressLineIsCleared) {
    ScratchDir dir;
    const std::string log = dir.path() + "/err";
    const int result = in_child([&] {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 2) != 2) return 99;
        cli::report("devade-x", "out/A.TXT", "No space left on device");
        cli::draw_progress_line(" 42% 1.0 MiB");
        cli::report("devade-x", "", "warning: no subject");
        cli::report("devade-x", "", "the line is gone already");
        return 0;
    });
    ASSERT_EQ(result, 0);
    std::FILE* f = std::fopen(log.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    const std::string text = read_fd(::fileno(f));
    std::fclose(f);
    EXPECT_EQ(text,
              "devade-x: out/A.TXT: No space left on device\n"
              "\r 42% 1.0 MiB\033[K\r\033[Kdevade-x: warning: no subject\n"
              "devade-x: the line is gone already\n");
}

}  // namespace
