// The command line, the options line, the program's own file, the banner,
// the usage text and upper-casing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "platform/console.h"
#include "platform/process.h"
#include "state/options.h"
#include "state/run_state.h"

namespace {

// Options is one global record shared by the tests, so a case that skips this call would still see
// the flags, switch character and specifications of the case before it. The two pointers are set
// to empty strings because the tests read them as C strings.
void reset_options() {
    Options = OptionsRecord{};
    Options.password = "";
    Options.target_dir = "";
}

// Arguments as the runtime hands them over: writable and alive for the run.
struct Arguments {
    // Owns the characters behind each argument. A pointer that Options keeps into them stays valid
    // only while this object lives, so it must outlast the comparisons that follow classify().
    std::vector<std::string> texts;
    explicit Arguments(std::vector<std::string> t) : texts(std::move(t)) {}
    void classify() {
        // Order matters: the first switch fixes the switch character, and the first specification
        // closes the chance to name a target directory.
        for (auto& text : texts) classify_argument(text.data());
    }
};

std::vector<std::string> specs() {
    // The pointer pair selects the vector's range constructor, which copies each specification
    // into a string; a count of 0 gives an empty vector.
    return {Options.file_specs, Options.file_specs + Options.file_spec_count};
}

std::string captured(void (*print)()) {
    testing::internal::CaptureStdout();
    print();
    // Flushing has to come before the capture ends, or text still buffered by the console would be
    // missing from the result.
    con_flush();
    return testing::internal::GetCapturedStdout();
}

// The flag each letter must set, written out independently of the module's
// own table.
struct LetterCase {
    char letter;
    // A pointer to member names a field without a record; `Options.*c.flag` then reads that field
    // from the global record.
    std::uint16_t OptionsRecord::* flag;
};
// The table both drives the letter test and defines what flags_set() adds up. A new switch needs a
// row here, or a stray setting of its flag goes unnoticed.
const LetterCase LETTERS[] = {
    {'e', &OptionsRecord::extract_cmd},       {'l', &OptionsRecord::list_cmd},
    {'t', &OptionsRecord::test_cmd},          {'v', &OptionsRecord::verbose_list_cmd},
    {'x', &OptionsRecord::extract_paths_cmd}, {'a', &OptionsRecord::show_ansi},
    {'b', &OptionsRecord::ask_directory},     {'c', &OptionsRecord::skip_time_check},
    {'d', &OptionsRecord::display_program},   {'f', &OptionsRecord::freshen},
    {'g', &OptionsRecord::ungarble},          {'i', &OptionsRecord::no_indicator},
    {'m', &OptionsRecord::make_dirs},         {'n', &OptionsRecord::only_new},
    {'o', &OptionsRecord::overwrite},         {'p', &OptionsRecord::match_paths},
    {'s', &OptionsRecord::skip_security},     {'u', &OptionsRecord::update},
    {'w', &OptionsRecord::skip_extract_prompt}, {'y', &OptionsRecord::assume_yes},
    {'z', &OptionsRecord::z_switch},          {'*', &OptionsRecord::quiet},
    {'?', &OptionsRecord::help},              {'h', &OptionsRecord::help},
};

// Flags that are set; help, which two letters share, counts once.
int flags_set() {
    int n = 0;
    for (const auto& c : LETTERS) {
        // Values are added, not tested for non-zero, so the sum is a count only while each flag is
        // 0 or 1. Skipping h keeps `-h` at 1; its flag is already added by the row for ?.
        if (c.letter != 'h') n += Options.*c.flag;
    }
    return n;
}

// The endings print the banner and the usage text; a death test's child
// keeps them off the test's own output.
void silence_stdout() { std::freopen("/dev/null", "w", stdout); }

TEST(Switches, EachLetterSetsItsOwnFlagOnly) {
    for (const auto& c : LETTERS) {
        // For * and ? toupper() changes nothing, so these two are simply checked twice with the
        // same text.
        for (char letter : {c.letter, static_cast<char>(std::toupper(c.letter))}) {
            reset_options();
            Arguments args({std::string("-") + letter});
            args.classify();
            EXPECT_EQ(Options.*c.flag, 1) << letter;
            // ? and h share one flag, so exactly one flag is ever set.
            EXPECT_EQ(flags_set(), 1) << letter;
        }
    }
}

// The other tests begin with reset_options(), which would hide a wrong starting value; here the
// record is examined as the program itself sets it up.
TEST(SwitchesDeathTest, ProgramStartsWithEmptyOptions) {
    // The threadsafe style runs the statement in a freshly started test
    // binary, where `Options` is still in the state the program starts with.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A child process can hand back only its exit code, so the whole check is folded into 0 or 1.
    // Each pointer is compared with nullptr before its first character is read.
    EXPECT_EXIT(
        {
            bool empty = flags_set() == 0 && Options.switch_char == 0 &&
                         Options.end_of_switches == 0 && Options.had_arguments == 0 &&
                         Options.file_spec_count == 0 && Options.password != nullptr &&
                         Options.password[0] == '\0' && Options.target_dir != nullptr &&
                         Options.target_dir[0] == '\0';
            std::exit(empty ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The letter g takes everything after it in the same argument as the password, with its case kept.
// In "-ygSeCrEt", y sets assume_yes, g sets ungarble, and "SeCrEt" is left over as the password.
TEST(Switches, SeveralLettersAndThePassword) {
    struct Case {
        std::vector<std::string> args;
        const char* password;
        std::uint16_t assume_yes, ungarble, overwrite;
    };
    // In "-g-o" the "-o" is password text and overwrite stays 0, while a separate "-o" argument,
    // one row earlier, sets it. A blank inside an argument does not end the password either.
    const Case cases[] = {
        {{"-xy"}, "", 1, 0, 0},
        {{"-yg"}, "", 1, 1, 0},           // g at the end: empty password
        {{"-gy"}, "y", 0, 1, 0},          // y after g is part of the password
        {{"-ygSeCrEt"}, "SeCrEt", 1, 1, 0},
        {{"-gpass word", "-o"}, "pass word", 0, 1, 1},
        {{"-g-o"}, "-o", 0, 1, 0},
    };
    for (const auto& c : cases) {
        reset_options();
        Arguments args(c.args);
        args.classify();
        EXPECT_STREQ(Options.password, c.password) << c.args[0];
        EXPECT_EQ(Options.assume_yes, c.assume_yes) << c.args[0];
        EXPECT_EQ(Options.ungarble, c.ungarble) << c.args[0];
        EXPECT_EQ(Options.overwrite, c.overwrite) << c.args[0];
    }
}

TEST(Classify, SwitchCharacterTargetAndSpecifications) {
    struct Case {
        std::vector<std::string> args;
        // Stays 0 when no argument was a switch; otherwise it holds the character of the first
        // one.
        char switch_char;
        std::uint16_t end_of_switches, extract_paths, assume_yes;
        const char* target;
        std::vector<std::string> specs;
    };
    // Each row follows state from one argument to the next. After "-x" the character is '-', so
    // "/y" is no switch: it becomes the specification "\y" and assume_yes stays 0. In {"-y", "//",
    // "-x"} the "//" is plain text ending in a backslash once converted, so it is the target, and
    // "-x" still counts as a switch.
    const Case cases[] = {
        // The first switch fixes the switch character for the rest.
        {{"-x", "/y"}, '-', 0, 1, 0, "", {"\\y"}},
        {{"/x", "-y"}, '/', 0, 1, 0, "", {"-y"}},
        {{"/x", "/y"}, '/', 0, 1, 1, "", {}},
        // The switch character twice ends the switches.
        {{"--", "-x"}, '-', 1, 0, 0, "", {"-x"}},
        {{"-y", "//", "-x"}, '-', 0, 1, 1, "\\\\", {}},
        {{"-x", "--", "-y", "--"}, '-', 1, 1, 0, "", {"-y", "--"}},
        // A lone switch character only fixes the character.
        {{"-"}, '-', 0, 0, 0, "", {}},
        // One target directory, and only before the first specification.
        {{"C:\\OUT\\", "*.*"}, 0, 0, 0, 0, "C:\\OUT\\", {"*.*"}},
        {{"*.*", "C:\\OUT\\"}, 0, 0, 0, 0, "", {"*.*", "C:\\OUT\\"}},
        {{"A:"}, 0, 0, 0, 0, "A:", {}},
        {{"A:", "B:"}, 0, 0, 0, 0, "A:", {"B:"}},
        // "/" stands for "\\" outside switches, and the case is kept.
        {{"Out/", "docs/*.txt"}, 0, 0, 0, 0, "Out\\", {"docs\\*.txt"}},
        {{"-x", "/tmp/out/"}, '-', 0, 1, 0, "\\tmp\\out\\", {}},
        // An empty argument names nothing.
        {{"", "*.txt", ""}, 0, 0, 0, 0, "", {"*.txt"}},
        {{"", "out/"}, 0, 0, 0, 0, "out\\", {}},
    };
    for (const auto& c : cases) {
        reset_options();
        Arguments args(c.args);
        args.classify();
        std::string label = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(Options.switch_char, c.switch_char) << label;
        EXPECT_EQ(Options.end_of_switches, c.end_of_switches) << label;
        EXPECT_EQ(Options.extract_paths_cmd, c.extract_paths) << label;
        EXPECT_EQ(Options.assume_yes, c.assume_yes) << label;
        EXPECT_STREQ(Options.target_dir, c.target) << label;
        // Compares number, order and text of the specifications in one step.
        EXPECT_EQ(specs(), c.specs) << label;
    }
}

TEST(Classify, SixtyFourSpecificationsFitTheSixtyFifthEnds) {
    reset_options();
    // A switch and a target directory come first to show that neither takes up one of the 64
    // places.
    std::vector<std::string> texts{"-x", "out/"};
    for (int i = 0; i < 64; ++i) texts.push_back("F" + std::to_string(i));
    Arguments args(texts);
    args.classify();
    EXPECT_EQ(Options.file_spec_count, 64u);
    EXPECT_STREQ(Options.file_specs[63], "F63");
    // An array, because classify_argument() takes writable text and a string literal is not.
    char extra[] = "F64";
    // The call ends the process, so it runs in a death test's child; the comma operator silences
    // standard output first.
    EXPECT_EXIT((silence_stdout(), classify_argument(extra)), testing::ExitedWithCode(1), "");
}

TEST(Classify, BadLetterEndsWithExitCodeOne) {
    // Valid letters in front don't save the argument: "-xq" ends at q, and in "-y\r" the carriage
    // return is itself taken as a letter.
    for (const char* text : {"-q", "-xq", "-y\r", "/#"}) {
        // A '-' left behind as switch character by an earlier test would turn "/#" into a file
        // specification, and the program would not end.
        reset_options();
        std::string argument = text;
        EXPECT_EXIT((silence_stdout(), classify_argument(argument.data())), testing::ExitedWithCode(1), "")
            << text;
    }
}

TEST(EmbeddedOptions, CommentWithoutOptionsLineIsShownWhole) {
    // Only "}}" as the very first two characters marks an options line. A single brace, braces
    // with a blank between them, or "}}" further on leave the comment as it is.
    for (const char* comment : {"", "}", "} }-y\n", "Hello }}-y\n", "-y\n"}) {
        reset_options();
        // Both sides are `const char*`, so this compares addresses: the function must return the
        // very pointer it was given, not an equal text.
        EXPECT_EQ(apply_embedded_options(comment), comment);
        EXPECT_EQ(Options.assume_yes, 0) << comment;
    }
}

TEST(EmbeddedOptions, LineIsSplitAtBlanksAndTheRestIsShown) {
    struct Case {
        std::string comment;
        std::string rest;
        std::uint16_t assume_yes, overwrite;
        const char* target;
        std::vector<std::string> specs;
    };
    // A run of blanks gives no empty tokens, and the end of the comment closes the line as well as
    // a line feed does. In "}}-y -o\nWelcome\n" both switches are applied and the text to show
    // starts right after the line feed.
    const Case cases[] = {
        {"}}-y -o\nWelcome\n", "Welcome\n", 1, 1, "", {}},
        {"}}   -y    -o   \nWelcome", "Welcome", 1, 1, "", {}},
        {"}}-y", "", 1, 0, "", {}},
        {"}}", "", 0, 0, "", {}},
        {"}}\nText", "Text", 0, 0, "", {}},
        {"}}dest/ docs/*.TXT\n", "", 0, 0, "dest\\", {"docs\\*.TXT"}},
        // Only the blank separates: tab and carriage return stay in tokens.
        {"}}*.TXT\r\nmore", "more", 0, 0, "", {"*.TXT\r"}},
        {"}}A\tB C\n", "", 0, 0, "", {"A\tB", "C"}},
        // Only the first line is the options line.
        {"}}-y\n-o\n", "-o\n", 1, 0, "", {}},
    };
    for (const auto& c : cases) {
        reset_options();
        const char* rest = apply_embedded_options(c.comment.c_str());
        // Copied into a string so that the contents are compared, not the addresses.
        EXPECT_EQ(std::string(rest), c.rest) << c.comment;
        EXPECT_EQ(Options.assume_yes, c.assume_yes) << c.comment;
        EXPECT_EQ(Options.overwrite, c.overwrite) << c.comment;
        EXPECT_STREQ(Options.target_dir, c.target) << c.comment;
        EXPECT_EQ(specs(), c.specs) << c.comment;
    }
}

TEST(EmbeddedOptions, LineIsCutAfterSeventyNineCharacters) {
    // "-y" at characters 78 and 79; the 80th, "o", is comment.
    reset_options();
    // The leading "}}" does not count: 77 blanks and "-y" make 79 characters. The cut falls inside
    // "-yo", so y is applied, and o is shown as text instead of setting overwrite.
    std::string comment = "}}" + std::string(77, ' ') + "-yo rest\nnext";
    const char* rest = apply_embedded_options(comment.c_str());
    EXPECT_STREQ(rest, "o rest\nnext");
    EXPECT_EQ(Options.assume_yes, 1);
    EXPECT_EQ(Options.overwrite, 0);

    // Exactly 79 characters, then the line feed: nothing is cut.
    reset_options();
    comment = "}}" + std::string(77, ' ') + "-y\nnext";
    EXPECT_STREQ(apply_embedded_options(comment.c_str()), "next");
    EXPECT_EQ(Options.assume_yes, 1);
}

TEST(EmbeddedOptions, TokensOutliveTheComment) {
    reset_options();
    std::string comment = "}}-gKey Target/ A.TXT\n";
    apply_embedded_options(comment.c_str());
    // Overwrites the comment in place at the same length, so a token still pointing into it would
    // now read as a row of x.
    comment.assign(comment.size(), 'x');
    EXPECT_STREQ(Options.password, "Key");
    EXPECT_STREQ(Options.target_dir, "Target\\");
    EXPECT_EQ(specs(), std::vector<std::string>{"A.TXT"});
}

TEST(EmbeddedOptions, CarriageReturnInSwitchTokenEnds) {
    reset_options();
    // The token is "-o\r", and the carriage return after o is judged as a switch letter. In a file
    // specification the same character is accepted.
    EXPECT_EXIT((silence_stdout(), apply_embedded_options("}}-y -o\r\nText")), testing::ExitedWithCode(1), "");
}

TEST(OwnPath, ChosenByTheDosVersion) {
    char self[PATH_SIZE];
    // This path is the expected answer for the rows in which argv0 is missing or has no directory
    // part.
    ASSERT_TRUE(executable_path(self, sizeof self));
    // 604 characters, too long for the destination: the cut removes the ending that the version
    // 2.11 rows depend on.
    const std::string long_exe = std::string(600, 'A') + ".EXE";
    const std::string long_argv0 = "./" + std::string(600, 'b');
    struct Case {
        DosVersion version;
        const char* argv0;
        // Consulted in the 2.11 rows only; the 2.10 row passes a good path here and still gets the
        // fixed name.
        const char* text;
        std::string expected;
    };
    // From version 3.0 on, argv0 decides, cut to PATH_SIZE - 1 characters. Version 2.11 takes the
    // text if it ends in ".EXE" in capitals. Whatever fits neither rule gives "DEVADE.EXE".
    const Case cases[] = {
        {{5, 0}, "./SETUP.EXE", nullptr, "./SETUP.EXE"},
        {{5, 0}, "/opt/x/setup", nullptr, "/opt/x/setup"},
        {{3, 0}, "setup", nullptr, self},  // a bare name: the running file
        {{5, 0}, nullptr, nullptr, self},
        {{5, 0}, long_argv0.c_str(), nullptr, long_argv0.substr(0, PATH_SIZE - 1)},
        {{2, 11}, "x", "C:\\SETUP\\INSTALL.EXE", "C:\\SETUP\\INSTALL.EXE"},
        {{2, 11}, "x", "C:\\SETUP\\INSTALL.COM", "DEVADE.EXE"},
        {{2, 11}, "x", "C:\\SETUP\\INSTALL.exe", "DEVADE.EXE"},
        {{2, 11}, "x", "", "DEVADE.EXE"},
        {{2, 11}, "x", nullptr, "DEVADE.EXE"},
        // Cut at 511 characters, the text no longer ends in ".EXE".
        {{2, 11}, "x", long_exe.c_str(), "DEVADE.EXE"},
        {{2, 10}, "./SETUP.EXE", "C:\\SETUP\\INSTALL.EXE", "DEVADE.EXE"},
        {{1, 0}, "./SETUP.EXE", nullptr, "DEVADE.EXE"},
    };
    for (const auto& c : cases) {
        char destination[PATH_SIZE];
        // Filled with z so that bytes left over from the stack can't pass for a result.
        std::memset(destination, 'z', sizeof destination);
        find_own_path_for(destination, c.argv0, c.version, c.text);
        // Streaming a null `const char*` is undefined, so the label replaces a null argv0 by a
        // word.
        EXPECT_EQ(std::string(destination), c.expected)
            << c.version.major << "." << c.version.minor << " " << (c.argv0 ? c.argv0 : "(null)");
    }
}

TEST(OwnPath, HostReportsVersionFive) {
    char destination[PATH_SIZE];
    // Getting argv0 back shows that the host's version is at least 3.0; a lower one would have
    // given "DEVADE.EXE".
    find_own_path(destination, "./SETUP.EXE");
    EXPECT_STREQ(destination, "./SETUP.EXE");
}

TEST(Texts, BannerNamesTheProgram) {
    std::strcpy(own_path, "C:\\SETUP\\INSTALL.EXE");
    // "C:\SETUP\" is 9 characters long, so own_name points at "INSTALL.EXE" inside own_path.
    own_name = own_path + 9;
    const std::string text = captured(print_banner);
    const std::string first = "DEVADE 2.42b BETA_3 - ZUK Archive Self-Extractor. INSTALL.EXE -? for help.\n";
    ASSERT_EQ(text.substr(0, first.size()), first);
    // Then one notice line and an empty line.
    const std::string rest = text.substr(first.size());
    // At least three characters means a notice that is not empty plus two line feeds, and it keeps
    // the subtractions below from wrapping round.
    ASSERT_GE(rest.size(), 3u);
    // The first line feed must be the last character but one. For "note\n\n", 6 characters long,
    // it is found at 4, so there is one line of text and one empty line.
    EXPECT_EQ(rest.find('\n'), rest.size() - 2);
    EXPECT_EQ(rest.substr(rest.size() - 2), "\n\n");
}

TEST(Texts, UsageText) {
    const std::string expected =
        "Usage: DEVADE [-command] [-switch(s)] [directory\\] [file(s)]\n"
        "\n"
        "Commands:\n"
        "e: Extract files            v: Verbosely list contents\n"
        "l: List contents            x: eXtract files with pathname (default)\n"
        "t: Test contents\n"
        "\n"
        "Switches:\n"
        "a: show ANSI comments       n: only New files\n"
        "b: prompt for directory     o: Overwrite files\n"
        "c: skip time stamp Check    p: match with Pathname\n"
        "d: display program option   s: skip Security check\n"
        "f: Freshen existing files   u: Update files\n"
        "g: unGarble with password   w: skip extract prompt\n"
        "i: no progress Indicator    y: assume Yes on queries\n"
        "m: Make directories\n"
        "\n";
    const std::string text = captured(print_usage);
    ASSERT_EQ(text.substr(0, expected.size()), expected);
    // Three contact lines end the text.
    const std::string contact = text.substr(expected.size());
    int lines = 0;
    // The comparison yields 0 or 1, so the sum is the number of line feeds.
    for (char c : contact) lines += c == '\n';
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(contact.back(), '\n');
}

TEST(Upcase, OnlyAsciiLettersChange) {
    // The characters directly beside the letter ranges, ` and { as well as @ and [, catch a bound
    // that is off by one; bytes above 127 catch a conversion that follows a locale or mishandles
    // negative char values.
    char text[] = "abc xyz{`@[AZ az 09 \xe4\xfc\x80\xff-.*?";
    upcase(text);
    EXPECT_STREQ(text, "ABC XYZ{`@[AZ AZ 09 \xe4\xfc\x80\xff-.*?");
    char empty[] = "";
    upcase(empty);
    EXPECT_STREQ(empty, "");
}

}  // namespace
