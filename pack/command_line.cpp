// The command line, read with getopt_long so that it behaves like every other
// Linux tool: options and operands in any order, "--" ends the options, long
// options may be abbreviated, "--name=value" or "--name value".
#include "pack/command_line.h"

#include <getopt.h>

#include <cstdio>

#include "pack/elf_file.h"
#include "pack/messages.h"
#include "pack/setup_command.h"

namespace pack {

namespace {

// The codes start at 256, above every value a char can have, so one switch takes them together
// with the short options' letters. An option that has both forms carries its letter in
// LONG_OPTIONS instead, and both spellings reach the same case.
enum LongOnly {
    OPT_FORMAT = 256, OPT_STUB, OPT_LEVEL, OPT_PASSWORD_FILE, OPT_DOS, OPT_EXCLUDE, OPT_IGNORE_FAILED_READ, OPT_ARCH,
    OPT_NO_VERIFY, OPT_RUN, OPT_LICENSE, OPT_RUN_IN_TARGET, OPT_NO_ENVELOPE, OPT_SIGN, OPT_SIGN_PASSWORD_FILE
};

// With nullptr in the third column getopt_long returns the fourth, the code that
// parse_command_line switches on. The closing row of zeros ends the table for getopt_long and for
// the loop in unknown_option, so it must stay last. A new option needs a row here, a case in the
// switch and its lines in print_help; one with a letter goes into SHORT_OPTIONS too.
const option LONG_OPTIONS[] = {
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {"format", required_argument, nullptr, OPT_FORMAT},
    {"stub", required_argument, nullptr, OPT_STUB},
    {"arch", required_argument, nullptr, OPT_ARCH},
    {"level", required_argument, nullptr, OPT_LEVEL},
    {"text", required_argument, nullptr, 't'},
    {"comment-file", required_argument, nullptr, 'c'},
    {"password", no_argument, nullptr, 'p'},
    {"password-file", required_argument, nullptr, OPT_PASSWORD_FILE},
    {"dos", no_argument, nullptr, OPT_DOS},
    {"exclude", required_argument, nullptr, OPT_EXCLUDE},
    {"ignore-failed-read", no_argument, nullptr, OPT_IGNORE_FAILED_READ},
    {"no-verify", no_argument, nullptr, OPT_NO_VERIFY},
    {"run", required_argument, nullptr, OPT_RUN},
    {"license", required_argument, nullptr, OPT_LICENSE},
    {"licence", required_argument, nullptr, OPT_LICENSE},
    {"run-in-target", no_argument, nullptr, OPT_RUN_IN_TARGET},
    {"no-envelope", no_argument, nullptr, OPT_NO_ENVELOPE},
    {"sign", required_argument, nullptr, OPT_SIGN},
    {"sign-password-file", required_argument, nullptr, OPT_SIGN_PASSWORD_FILE},
    {"threads", required_argument, nullptr, 'T'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Leading ':' so that a missing argument is told apart from an unknown option;
// '+' is not used, so operands may stand between options.
const char SHORT_OPTIONS[] = ":0123456789o:fc:pqt:T:hV";

// Takes exactly one digit: "7" gives 7, while "", "10", "06" and "+5" are refused. The size is
// tested first, so text[0] is read only when there is a character.
int parse_level(const std::string& text) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '9')
        throw UsageError("--level takes a number from 0 to 9, not '" + text + "'");
    return text[0] - '0';
}

// The length test in parse_threads allows four characters, which is enough for this limit; a limit
// of five digits would need that test changed as well.
constexpr unsigned MAX_THREADS = 1024;

// Reads digits only, so a sign, a space or a suffix is refused: "12x" clears ok at the 'x'.
// Leading zeros pass as long as the text has at most four characters: "0016" gives 16, "00016" is
// refused.
unsigned parse_threads(const std::string& text) {
    unsigned n = 0;
    // Four digits give at most 9999, so an accepted number can't have overflowed. Longer text
    // still goes through the loop, where n may wrap round, but ok is already false and n is not
    // used.
    bool ok = !text.empty() && text.size() <= 4;
    for (char c : text) {
        if (c < '0' || c > '9') ok = false;
        else n = n * 10 + static_cast<unsigned>(c - '0');
    }
    // The test for 0 is needed on its own, since "0" and "0000" consist of digits and leave ok
    // true.
    if (!ok || n == 0 || n > MAX_THREADS)
        throw UsageError("--threads takes a number from 1 to " + std::to_string(MAX_THREADS) + ", not '" + text + "'");
    return n;
}

// The names are compared whole and by case: "SFX", "m" and an empty value are all refused, unlike
// option names, which may be abbreviated.
OutputFormat parse_format(const std::string& text) {
    if (text == "sfx") return OutputFormat::sfx;
    if (text == "mz") return OutputFormat::mz;
    if (text == "bare") return OutputFormat::bare;
    throw UsageError("--format takes sfx, mz or bare, not '" + text + "'");
}

// The option as the user wrote it, for messages about it.  getopt_long
// leaves optopt at 0 for an unknown long option, which is then the argument
// just passed; an option that lacks its value is always the last argument.
std::string option_text(char** argv, int index, int short_option, bool lacks_value) {
    const std::string arg = index > 0 ? argv[index] : "";
    // When a value is lacking, optopt holds the option's code for a long option too, so only the
    // argument's text tells the forms apart: "--level" at the end of the line leaves 258 there,
    // which is no character to print.
    const bool long_option = lacks_value ? arg.rfind("--", 0) == 0 : short_option == 0;
    // Drops a value joined with '=', so "--colour=red" becomes "--colour" and unknown_option can
    // compare the bare name with the table. Without an '=' find returns npos and substr keeps the
    // whole argument.
    if (long_option) return arg.substr(0, arg.find('='));
    // Built from the letter and not from the argument, because short options can be joined: for
    // "-qo" without a file name the message is about "-o".
    return std::string("-") + static_cast<char>(short_option);
}

// An abbreviation that fits several long options is named as such.
std::string unknown_option(const std::string& text) {
    std::string candidates;
    if (text.rfind("--", 0) == 0) {
        // Collects the long names that begin with the text after "--", each with a space in front.
        // A short option such as "-x" skips this and is reported as unknown.
        for (const option* o = LONG_OPTIONS; o->name != nullptr; ++o)
            if (std::string(o->name).rfind(text.substr(2), 0) == 0) candidates += std::string(" --") + o->name;
    }
    // Each candidate begins with a space, so a space found from position 1 on means a second one.
    // "--for" collects " --force --format" and is reported as ambiguous, with the first space cut
    // off. With no candidate the string is empty and find returns npos.
    if (candidates.find(' ', 1) != std::string::npos)
        return "ambiguous option '" + text + "' (" + candidates.substr(1) + ")";
    return "unknown option '" + text + "'";
}

// Checks the name while the options are read, so a wrong one is reported before anything is
// packed. The name itself is kept, not the machine that the lookup found.
std::string parse_processor(const std::string& text) {
    if (!machine_of_processor(text)) throw UsageError("--arch takes one of " + processor_names() + ", not '" + text + "'");
    return text;
}

}  // namespace

// Works in three steps: getopt_long reads the options into o, the remaining arguments become the
// inputs, and then the combinations are checked. The first problem met throws UsageError, so a
// returned PackOptions has passed the checks, except after --help or --version. getopt_long may
// reorder argv on the way.
PackOptions parse_command_line(int argc, char** argv) {
    PackOptions o;
    // Keeps getopt_long from printing messages of its own; the UsageError thrown below is the only
    // report.
    opterr = 0;
    // getopt's position is a global variable; 1 is the first argument after the program's name.
    optind = 1;
    for (;;) {
        int long_index = -1;
        const int c = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, &long_index);
        if (c == -1) break;
        // optarg is null for an option without a value. An empty value, as in "--output=", can't
        // be told from that afterwards, and the checks below treat an empty string as an option
        // not given.
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
        case 'o': o.output = value; break;
        case 'f': o.force = true; break;
        case OPT_FORMAT: o.format = parse_format(value); break;
        case OPT_STUB: o.stub = value; break;
        case OPT_ARCH: o.processor = parse_processor(value); break;
        case OPT_LEVEL: o.level = parse_level(value); break;
        // The glob options add to a list, so each repetition counts; for the options that hold a
        // single value the last one given wins.
        case 't': o.text_globs.push_back(value); break;
        case 'c': o.comment_file = value; break;
        case 'p': o.ask_password = true; break;
        case OPT_PASSWORD_FILE: o.password_file = value; break;
        case OPT_DOS: o.dos = true; break;
        case OPT_EXCLUDE: o.exclude_globs.push_back(value); break;
        case OPT_IGNORE_FAILED_READ: o.ignore_failed_read = true; break;
        case OPT_NO_VERIFY: o.verify = false; break;
        // An empty command is refused here because the later checks take an empty run_command to
        // mean that there is no --run at all.
        case OPT_RUN:
            if (value.empty()) throw UsageError("--run: the command is empty");
            o.run_command = value;
            break;
        case OPT_LICENSE: o.licence_file = value; break;
        case OPT_RUN_IN_TARGET: o.run_in_target = true; break;
        case OPT_NO_ENVELOPE: o.envelope = false; break;
        case OPT_SIGN: o.sign_key = value; break;
        case OPT_SIGN_PASSWORD_FILE: o.sign_password_file = value; break;
        case 'T': o.threads = parse_threads(value); break;
        case 'q': o.quiet = true; break;
        case 'h': o.help = true; break;
        case 'V': o.version = true; break;
        // Returned in place of '?' because SHORT_OPTIONS begins with ':'.
        case ':':
            throw UsageError("option '" + option_text(argv, optind - 1, optopt, true) + "' needs a value");
        case '?': {
            // A known long option given a value it doesn't take: getopt_long
            // leaves optopt at the option's code.
            const std::string arg = optind > 0 ? argv[optind - 1] : "";
            if (optopt != 0 && arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos)
                throw UsageError("option '" + arg.substr(0, arg.find('=')) + "' takes no value");
            throw UsageError(unknown_option(option_text(argv, optind - 1, optopt, false)));
        }
        default:
            // The digits are separate options without a value, so "-12" is -1 followed by -2 and
            // sets level 2. They share o.level with --level, and the last of them on the line
            // decides.
            if (c >= '0' && c <= '9') {
                o.level = c - '0';
                break;
            }
            throw UsageError("unknown option");
        }
    }
    // By now getopt_long has moved the operands behind the options, so everything from optind on
    // is an operand, in the order given, names after "--" included.
    for (int i = optind; i < argc; ++i) o.inputs.emplace_back(argv[i]);
    // Must come before the checks below, or "--help" alone would fail for want of an output file.
    // Errors found while reading the options are still thrown, as in "--help --level=x".
    if (o.help || o.version) return o;

    // The combinations are tested only after the whole line has been read, since options may come
    // in any order: "--stub=PATH --format=mz" and the reverse must both be refused.
    if (o.output.empty()) throw UsageError("no output file given (-o FILE)");
    if (o.inputs.empty()) throw UsageError("no files or directories to pack");
    if (o.ask_password && !o.password_file.empty())
        throw UsageError("--password and --password-file exclude each other");
    // Standard input can be read only once, so two texts can't both be taken from it.
    if (o.comment_file == "-" && o.password_file == "-")
        throw UsageError("the comment and the password can't both come from standard input");
    if (!o.stub.empty() && o.format != OutputFormat::sfx)
        throw UsageError("--stub is only used with --format=sfx");
    if (!o.processor.empty() && o.format != OutputFormat::sfx)
        throw UsageError("--arch is only used with --format=sfx");
    // The signature belongs to the envelope, so a key without an envelope would have nothing to
    // sign.
    if (!o.envelope && !o.sign_key.empty()) throw UsageError("--sign needs the envelope; drop --no-envelope");
    if (!o.sign_password_file.empty() && o.sign_key.empty())
        throw UsageError("--sign-password-file is only used with --sign");
    if (o.sign_password_file == "-" && (o.comment_file == "-" || o.password_file == "-"))
        throw UsageError("only one of the comment and the passwords can come from standard input");
    // An empty operand typically comes from a quoted shell variable that isn't set; it is refused
    // here, before the inputs are looked at.
    for (const std::string& input : o.inputs)
        if (input.empty()) throw UsageError("an empty name is not a file to pack");
    // Called only for its check, and the words are not kept: a command that can't be split is
    // refused before any packing begins.
    if (!o.run_command.empty()) split_command(o.run_command);  // a quote left open is a usage error
    if (o.run_command.empty() && (!o.licence_file.empty() || o.run_in_target))
        throw UsageError("--license and --run-in-target go with --run");
    if (!o.run_command.empty() && o.dos)
        throw UsageError("--run needs the Unix metadata (the program's execute bit): it can't go with --dos");
    // Naming the same file for both is allowed; only "-" given twice is refused.
    if (!o.licence_file.empty() && o.licence_file == o.comment_file && o.licence_file == "-")
        throw UsageError("the comment and the licence can't both come from standard input");
    if (o.licence_file == "-" && o.password_file == "-")
        throw UsageError("the licence and the password can't both come from standard input");
    return o;
}

// Written with fputs, so the text is no format string and a percent sign could stand in it as it
// is. The defaults it names, such as -6 and sfx, are plain text and must be kept in step with
// PackOptions by hand.
void print_help() {
    std::fputs(
        "Usage: devade-pack [OPTION]... -o OUTPUT FILE|DIRECTORY...\n"
        "Pack files and directory trees into a ZUK self-extractor.\n"
        "\n"
        "A directory is packed with everything below it, stored with paths relative\n"
        "to it (its own name is not stored); a file is stored under its name alone.\n"
        "Each entry carries its Unix mode, exact time and kind: symbolic links inside a\n"
        "directory are stored as links, a file's further names as hard links.  Special\n"
        "files are skipped with a warning.\n"
        "\n"
        "Output:\n"
        "  -o, --output=FILE         write the result to FILE (required); \"-\": to\n"
        "                            standard output, unless that is a terminal\n"
        "  -f, --force               replace FILE when it exists\n"
        "      --format=FORMAT       sfx: the module with the archive appended, runnable\n"
        "                            at once (default); mz: the archive behind a small MZ\n"
        "                            stub; bare: the archive alone\n"
        "      --stub=PATH           the module to put in front (default: devade next to\n"
        "                            this program)\n"
        "      --arch=PROCESSOR      make the self-extractor for PROCESSOR (aarch64,\n"
        "                            x86_64, ...): its module is devade-PROCESSOR next\n"
        "                            to this program or installed for it\n"
        "      --no-verify           don't read the archive back before it is renamed\n"
        "                            into place (by default every entry is decoded and\n"
        "                            its size and CRC-32 checked)\n"
        "      --no-envelope         leave out the security envelope (by default the\n"
        "                            output ends with a SHA-256 digest of all its other\n"
        "                            bytes, module included, which the self-extractor\n"
        "                            checks before it does anything)\n"
        "      --sign=SECRET_KEY     sign the envelope with a minisign secret key (made\n"
        "                            with minisign -G); its password is asked on the\n"
        "                            terminal, without echo\n"
        "      --sign-password-file=FILE  the secret key's password, from the first line\n"
        "                            of FILE (\"-\": standard input)\n"
        "\n"
        "Entries:\n"
        "  -0                        store the files without compression\n"
        "  -1 ... -9                 compress, with more effort as the number grows\n"
        "                            (default -6); a file that doesn't shrink is stored\n"
        "      --level=N             the same as -N\n"
        "  -t, --text=GLOB           mark files whose name matches GLOB (any case) as\n"
        "                            text: CR LF is stored as LF, and the self-extractor\n"
        "                            writes CR LF line ends; may be repeated\n"
        "      --exclude=GLOB        leave out files and directories whose name matches\n"
        "                            GLOB (any case; a GLOB with a \"/\" is matched\n"
        "                            against the whole stored path); may be repeated\n"
        "      --ignore-failed-read  warn about a file or directory inside a tree that\n"
        "                            can't be read, and go on without it\n"
        "  -c, --comment-file=FILE   the archive comment, from FILE (\"-\": standard\n"
        "                            input); a first line \"}}ARGUMENTS\" gives the\n"
        "                            self-extractor's arguments when it is run without any\n"
        "  -p, --password            garble the files with a password read from the\n"
        "                            terminal, without echo (asked twice)\n"
        "      --password-file=FILE  garble with the first line of FILE (\"-\": standard\n"
        "                            input)\n"
        "      --dos                 leave the Unix metadata out, for readers made for\n"
        "                            MS-DOS: symbolic links are skipped with a warning,\n"
        "                            hard links stored as copies\n"
        "\n"
        "Installer:\n"
        "      --run=COMMAND         make an installer: the self-extractor, run without\n"
        "                            a command, file or directory, extracts into a\n"
        "                            private work directory, runs COMMAND there with the\n"
        "                            user's arguments, removes the directory and exits\n"
        "                            with COMMAND's status.  COMMAND's first word is an\n"
        "                            executable file of the packed tree (\"./setup.sh\");\n"
        "                            its words are split as a shell splits them (quotes,\n"
        "                            backslashes), but no shell runs it\n"
        "      --license=FILE        show the text in FILE first and ask for it to be\n"
        "                            accepted (UTF-8 or ASCII text)\n"
        "      --run-in-target       run COMMAND in the target directory (the current\n"
        "                            one, or the directory given) and keep the files\n"
        "\n"
        "Other:\n"
        "  -T, --threads=N           compress on N threads (default: one per processor\n"
        "                            available); the output is the same for every N\n"
        "  -q, --quiet               no progress display and no summary\n"
        "  -h, --help                show this help and exit\n"
        "  -V, --version             show the version and exit\n"
        "\n"
        "No option takes the password itself: other users can read a command line in\n"
        "the process list.\n"
        "\n"
        "Exit status: 0 when the output was written, 1 on failure (no output is left\n"
        "behind), 2 for a command line that can't be used.\n",
        stdout);
}

// Both version macros are joined to the format at compile time, so they must be string literals
// and must not contain a percent sign.
void print_version() {
    std::printf("devade-pack " DEVADE_VERSION " (module " DEVADE_MODULE_VERSION ")\n");
}

}  // namespace pack
