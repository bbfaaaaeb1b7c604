// Yes/No/Quit answers and line input, with standard input replaced by a pipe
// or a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "commands/prompts.h"
#include "driver/run.h"
#include "platform/console.h"
#include "state/run_state.h"

namespace {

// Standard input reads `text` and then ends, for the life of the object.
class StdinFrom {
public:
    explicit StdinFrom(const std::string& text) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        // The pipe holds far more than any text used here.
        EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fds[1]);
        saved_ = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
    }
    ~StdinFrom() {
        dup2(saved_, 0);
        close(saved_);
    }
    StdinFrom(const StdinFrom&) = delete;
    StdinFrom& operator=(const StdinFrom&) = delete;

private:
    int saved_ = -1;
};

// What is left of standard input after the question.
std::string rest_of_stdin() {
    std::string rest;
    char c;
    while (read(0, &c, 1) == 1) rest += c;
    return rest;
}

const std::string RETRY = "Yes, No, or Quit? ";

struct AnswerCase {
    const char* input;
    int result;     // of ask_yes_no_quit
    int retries;    // "Yes, No, or Quit? " printed
    const char* left;  // input not consumed by the question
};

const AnswerCase ANSWERS[] = {
    {"y\n", 1, 0, ""},
    {"Ye\n", 1, 0, ""},
    {"yes\n", 1, 0, ""},
    {"  yes\n", 1, 0, ""},
    {"YES\nn\n", 1, 0, "n\n"},
    {"n\n", 0, 0, ""},
    {"NO\n", 0, 0, ""},
    {"   No\n", 0, 0, ""},
    // A carriage return before the line feed is not part of the answer.
    {"yes\r\n", 1, 0, ""},
    // The last line may lack its line feed.
    {"y", 1, 0, ""},
    // Nothing, or nothing but spaces: asked again.
    {"\ny\n", 1, 1, ""},
    {"     \nn\n", 0, 1, ""},
    // The whole answer must be a beginning of a word.
    {"yesx\ny\n", 1, 1, ""},
    {"y \nn\n", 0, 1, ""},
    {"maybe\nsure\nYe\n", 1, 2, ""},
    // Only spaces are skipped, not tabs.
    {"\ty\ny\n", 1, 1, ""},
};

TEST(AskYesNoQuit, JudgesTheWholeAnswerAndAsksAgainOtherwise) {
    banner_shown = 1;
    for (const auto& c : ANSWERS) {
        StdinFrom input(c.input);
        testing::internal::CaptureStdout();
        int result = ask_yes_no_quit();
        con_flush();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << c.input;
        EXPECT_EQ(out, [&] {
            std::string s;
            for (int i = 0; i < c.retries; ++i) s += RETRY;
            return s;
        }()) << c.input;
        EXPECT_EQ(rest_of_stdin(), c.left) << c.input;
    }
}

TEST(AskYesNoQuit, OnlyTheFirst39CharactersOfALongLineAreJudged) {
    banner_shown = 1;
    // 39 spaces and then "y": the judged part is blank, so this is no answer;
    // the rest of the 100-character line is dropped, and the next line is
    // a fresh answer.
    std::string long_line = std::string(39, ' ') + "y" + std::string(60, 'x');
    ASSERT_EQ(long_line.size(), 100u);
    StdinFrom input(long_line + "\nn\nleft\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ask_yes_no_quit(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), RETRY);
    EXPECT_EQ(rest_of_stdin(), "left\n");
}

using AskYesNoQuitDeathTest = testing::Test;

TEST(AskYesNoQuitDeathTest, QuitEndsTheProgramWithExitCode1) {
    banner_shown = 1;
    for (const char* input : {"q\n", "Quit\n", "  QUI\n", "qU\n", "nope\nquit\n"}) {
        EXPECT_EXIT(
            {
                StdinFrom in(input);
                ask_yes_no_quit();
                std::exit(0);
            },
            testing::ExitedWithCode(1), "")
            << input;
    }
}

TEST(AskYesNoQuitDeathTest, EndedInputEndsTheRunInsteadOfAskingForEver) {
    banner_shown = 1;
    // Immediately at the end, and after two empty lines.
    for (const char* input : {"", "\n\n"}) {
        EXPECT_EXIT(
            {
                StdinFrom in(input);
                dup2(2, 1);  // the message goes to standard output
                ask_yes_no_quit();
                std::exit(0);
            },
            testing::ExitedWithCode(1), "\nNo answer: standard input has ended\n")
            << input;
    }
}

TEST(ReadLine, StoresAtMostSizeMinusOneAndDropsTheRestOfTheLine) {
    std::string typed(600, 'd');
    StdinFrom input(typed + "\nnext\n");
    char buffer[INSTALL_DIR_SIZE + 8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(read_line(buffer, INSTALL_DIR_SIZE), 509u);
    EXPECT_EQ(std::string(buffer), std::string(509, 'd'));
    EXPECT_EQ(buffer[INSTALL_DIR_SIZE], '#');  // nothing written past the size
    EXPECT_EQ(read_line(buffer, INSTALL_DIR_SIZE), 4u);
    EXPECT_STREQ(buffer, "next");
}

TEST(ReadLineDeathTest, EndedInputEndsTheRunButAnEmptyLineIsALine) {
    banner_shown = 1;
    {
        StdinFrom input("\nlast");
        char buffer[16];
        EXPECT_EQ(read_line(buffer, sizeof buffer), 0u);
        EXPECT_EQ(read_line(buffer, sizeof buffer), 4u);  // no line feed at the end
        EXPECT_STREQ(buffer, "last");
    }
    EXPECT_EXIT(
        {
            StdinFrom in("");
            dup2(2, 1);
            char buffer[16];
            read_line(buffer, sizeof buffer);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "\nNo answer: standard input has ended\n");
}

using ReadLineDeathTest = testing::Test;

TEST(ReadLineDeathTest, ClosedStandardInputCountsAsRawMode) {
    banner_shown = 1;
    EXPECT_EXIT(
        {
            close(0);
            dup2(2, 1);
            char buffer[40];
            read_line(buffer, sizeof buffer);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "\nCan't accept input in RAW mode.  Try /y switch.\n");
}

// A pseudo-terminal as standard input, in canonical mode or not.
class TerminalStdin {
public:
    explicit TerminalStdin(bool canonical) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        termios t;
        tcgetattr(slave, &t);
        if (canonical) {
            t.c_lflag |= ICANON;
        } else {
            t.c_lflag &= ~ICANON;
        }
        t.c_lflag &= ~ECHO;
        tcsetattr(slave, TCSANOW, &t);
        saved_ = dup(0);
        dup2(slave, 0);
        close(slave);
        ok_ = true;
    }
    ~TerminalStdin() {
        if (saved_ >= 0) {
            dup2(saved_, 0);
            close(saved_);
        }
        if (master_ >= 0) close(master_);
    }
    TerminalStdin(const TerminalStdin&) = delete;
    TerminalStdin& operator=(const TerminalStdin&) = delete;
    bool ok() const { return ok_; }
    void type(const char* text) { EXPECT_GT(write(master_, text, std::strlen(text)), 0); }

private:
    int master_ = -1;
    int saved_ = -1;
    bool ok_ = false;
};

TEST(ReadLineDeathTest, TerminalWithoutCanonicalModeIsRefused) {
    banner_shown = 1;
    {
        TerminalStdin probe(true);
        if (!probe.ok()) GTEST_SKIP() << "no pseudo-terminal";
    }
    EXPECT_EXIT(
        {
            TerminalStdin terminal(false);
            if (!terminal.ok()) std::exit(2);
            terminal.type("y\n");
            dup2(2, 1);
            ask_yes_no_quit();
            std::exit(0);
        },
        testing::ExitedWithCode(1), "\nCan't accept input in RAW mode.  Try /y switch.\n");
}

TEST(ReadLine, TerminalInCanonicalModeIsRead) {
    TerminalStdin terminal(true);
    if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal";
    terminal.type("Yes\n");
    EXPECT_EQ(ask_yes_no_quit(), 1);
}

}  // namespace
