#include "unpack/command_line.h"

#include <getopt.h>

namespace unpack {

const char* const USAGE_TEXT =
    "Usage: devade-unpack [OPTION]... FILE [PATTERN]...\n"
    "Extract, list or test the files of a ZUK archive or self-extractor.\n"
    "FILE is a self-extractor (Linux or MS-DOS), a bare archive, or - for\n"
    "standard input.  PATTERNs choose entries by their stored path, as tar\n"
    "does: * and ? cross \"/\" and dots, a matching directory brings what is\n"
    "below it, case counts.\n"
    "\n"
    "  -l, --list               list the entries (name, sizes, ratio, time, CRC-32,\n"
    "                           method, type); with -v also host and comments\n"
    "      --json               list as JSON (with -l)\n"
    "  -t, --test               decode every entry and check its CRC-32; write nothing\n"
    "  -x, --extract            extract (the default)\n"
    "  -C, --directory=DIR      extract into DIR (made when missing)\n"
    "  -n, --dry-run            say what extraction would do; write nothing\n"
    "  -O, --to-stdout          write the chosen files' data to standard output,\n"
    "                           one after another; nothing is written to disk\n"
    "      --force-stdout       with -O: write also when standard output is a terminal\n"
    "      --exclude=PATTERN    leave out the entries PATTERN selects (repeatable)\n"
    "      --strip-components=N drop the first N parts of each stored path when\n"
    "                           extracting; entries with no more parts are skipped\n"
    "      --overwrite=WHEN     existing files: ask (default; needs a terminal,\n"
    "                           otherwise never), always, never, older\n"
    "  -p, --preserve-permissions\n"
    "                           give files and directories the modes stored with\n"
    "                           them exactly, not less the umask (so always for root)\n"
    "      --overwrite          the same as --overwrite=always\n"
    "  -k, --keep-old-files     the same as --overwrite=never\n"
    "      --password-file=FILE the password is the first line of FILE\n"
    "                           (otherwise it is asked on the terminal when needed)\n"
    "      --verify-key=PUBLIC_KEY  read the archive only when its security\n"
    "                           envelope is signed with this minisign public key;\n"
    "                           otherwise list and extract nothing (exit 1)\n"
    "      --export-signed=FILE write what the archive's signature signs to FILE,\n"
    "                           and the signature to FILE.minisig, for\n"
    "                           minisign -Vm FILE -p PUBLIC_KEY; nothing else is\n"
    "                           done\n"
    "  -T, --threads=N          decode and write up to N files at once (default:\n"
    "                           the processors available; 1 from a pipe)\n"
    "  -v, --verbose            name each entry as it is extracted or tested;\n"
    "                           more columns in listings\n"
    "  -q, --quiet              no progress bar and no summary\n"
    "  -h, --help               show this help and exit\n"
    "  -V, --version            show the version and exit\n"
    "\n"
    "A security envelope (the packing tool writes one by default) is checked\n"
    "before anything is listed, tested or extracted: a file changed since it was\n"
    "packed is refused whole.\n"
    "\n"
    "Exit status: 0 all went well, 1 an entry or the archive failed, 2 the\n"
    "command line can't be used.\n";

namespace {

enum LongOnly {
    OPT_JSON = 1000, OPT_OVERWRITE, OPT_PASSWORD_FILE, OPT_EXCLUDE, OPT_STRIP, OPT_FORCE_STDOUT, OPT_VERIFY_KEY,
    OPT_EXPORT_SIGNED
};

const option LONG_OPTIONS[] = {
    {"list", no_argument, nullptr, 'l'},
    {"json", no_argument, nullptr, OPT_JSON},
    {"test", no_argument, nullptr, 't'},
    {"extract", no_argument, nullptr, 'x'},
    {"directory", required_argument, nullptr, 'C'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"threads", required_argument, nullptr, 'T'},
    {"to-stdout", no_argument, nullptr, 'O'},
    {"force-stdout", no_argument, nullptr, OPT_FORCE_STDOUT},
    {"exclude", required_argument, nullptr, OPT_EXCLUDE},
    {"strip-components", required_argument, nullptr, OPT_STRIP},
    // Without a value, as tar spells it: replace existing files.
    {"overwrite", optional_argument, nullptr, OPT_OVERWRITE},
    {"keep-old-files", no_argument, nullptr, 'k'},
    {"preserve-permissions", no_argument, nullptr, 'p'},
    {"password-file", required_argument, nullptr, OPT_PASSWORD_FILE},
    {"verify-key", required_argument, nullptr, OPT_VERIFY_KEY},
    {"export-signed", required_argument, nullptr, OPT_EXPORT_SIGNED},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The match is exact, so "Always" and an empty value are refused as well.
Overwrite overwrite_of(const std::string& value) {
    if (value == "ask") return Overwrite::ask;
    if (value == "always") return Overwrite::always;
    if (value == "never") return Overwrite::never;
    if (value == "older") return Overwrite::older;
    throw UsageError("--overwrite takes ask, always, never or older, not '" + value + "'");
}

// A count of path parts: digits only, at most a few thousand (a stored
// path has no more).
unsigned strip_count_of(const std::string& value) {
    if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("--strip-components takes a number from 0 to 9999, not '" + value + "'");
    return static_cast<unsigned>(std::stoul(value));
}

// A count of threads: 1 or more, digits only.
unsigned thread_count_of(const std::string& value) {
    if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(value) == 0)
        throw UsageError("--threads takes a number from 1 to 9999, not '" + value + "'");
    return static_cast<unsigned>(std::stoul(value));
}

}  // namespace

Options parse_command_line(int argc, char** argv) {
    Options o;
    bool mode_given = false;
    auto set_mode = [&](Mode m) {
        if (mode_given && o.mode != m) throw UsageError("choose one of --list, --test and --extract");
        o.mode = m;
        mode_given = true;
    };
    // -k, --overwrite and --overwrite=WHEN name one policy; two different
    // ones can't both hold.
    auto set_overwrite = [&](Overwrite w) {
        if (o.overwrite_given && o.overwrite != w)
            throw UsageError("choose one of --overwrite=WHEN, --overwrite and --keep-old-files");
        o.overwrite = w;
        o.overwrite_given = true;
    };
    opterr = 0;
    optind = 0;  // a fresh scan, also when called more than once
    for (;;) {
        const int c = getopt_long(argc, argv, ":ltxC:npOkvqhVT:", LONG_OPTIONS, nullptr);
        if (c == -1) break;
        // The argument getopt just took (for the messages below).
        const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        switch (c) {
        case 'l': set_mode(Mode::list); break;
        case 't': set_mode(Mode::test); break;
        case 'x': set_mode(Mode::extract); break;
        case OPT_JSON: o.json = true; break;
        case 'C':
            if (!*optarg) throw UsageError("-C needs a directory");
            o.directory = optarg;
            break;
        case 'n': o.dry_run = true; break;
        case 'O': o.to_stdout = true; break;
        case OPT_FORCE_STDOUT: o.force_stdout = true; break;
        case OPT_EXCLUDE:
            if (!*optarg) throw UsageError("an empty --exclude pattern selects nothing");
            o.excludes.push_back(optarg);
            break;
        case 'p': o.preserve_permissions = true; break;
        case OPT_STRIP: o.strip_components = strip_count_of(optarg); break;
        case OPT_OVERWRITE: set_overwrite(optarg ? overwrite_of(optarg) : Overwrite::always); break;
        case 'k': set_overwrite(Overwrite::never); break;
        case OPT_PASSWORD_FILE: o.password_file = optarg; break;
        case OPT_VERIFY_KEY: o.verify_key = optarg; break;
        case OPT_EXPORT_SIGNED:
            if (!*optarg) throw UsageError("--export-signed needs a file name");
            o.export_signed = optarg;
            break;
        case 'T': o.threads = thread_count_of(optarg); break;
        case 'v': o.verbose = true; break;
        case 'q': o.quiet = true; break;
        case 'h': o.help = true; break;
        case 'V': o.version = true; break;
        case ':':
            if (optopt && optopt < 256) throw UsageError(std::string("option '-") + static_cast<char>(optopt) + "' needs a value");
            throw UsageError("option '" + given + "' needs a value");
        default:
            if (optopt && optopt < 256) throw UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            throw UsageError("unknown option '" + given + "'");
        }
    }
    if (o.help || o.version) return o;
    if (optind >= argc) throw UsageError("no archive given");
    o.archive = argv[optind++];
    if (o.archive.empty()) throw UsageError("the archive's name is empty");
    for (; optind < argc; ++optind) {
        if (!*argv[optind]) throw UsageError("an empty pattern selects nothing");
        o.patterns.push_back(argv[optind]);
    }
    if (!o.export_signed.empty() && (mode_given || !o.patterns.empty()))
        throw UsageError("--export-signed goes alone, without --list, --test, --extract or patterns");
    if (o.json && o.mode != Mode::list) throw UsageError("--json goes with --list");
    if (o.dry_run && o.mode != Mode::extract) throw UsageError("--dry-run goes with extraction");
    if (!o.directory.empty() && o.mode != Mode::extract) throw UsageError("--directory goes with extraction");
    if (o.overwrite_given && o.mode != Mode::extract) throw UsageError("--overwrite goes with extraction");
    if (o.preserve_permissions && o.mode != Mode::extract)
        throw UsageError("--preserve-permissions goes with extraction");
    if (o.strip_components && o.mode != Mode::extract) throw UsageError("--strip-components goes with extraction");
    if (o.to_stdout) {
        if (o.mode != Mode::extract) throw UsageError("--to-stdout goes with extraction");
        if (o.dry_run) throw UsageError("--to-stdout writes nothing to disk already; drop --dry-run");
        if (!o.directory.empty()) throw UsageError("--to-stdout writes no files: drop --directory");
        if (o.overwrite_given) throw UsageError("--to-stdout replaces no files: drop --overwrite and --keep-old-files");
    }
    if (o.force_stdout && !o.to_stdout) throw UsageError("--force-stdout goes with --to-stdout");
    if (o.password_file == "-" && o.archive == "-")
        throw UsageError("the archive and the password can't both come from standard input");
    return o;
}

}  // namespace unpack
