// devade-pack: packs files and directory trees into a ZUK self-extractor.
//
// The order of the run keeps the user's time and the disk safe: the command
// line, then the output's name, the walk over the inputs with every name
// checked, the comment, the stub and only then the password question; the
// output is made in a temporary file and renamed into place at the end.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>

#include "cli/local_time.h"
#include "cli/standard_streams.h"
#include "pack/archive_output.h"
#include "pack/command_line.h"
#include "pack/comment.h"
#include "pack/envelope.h"
#include "pack/messages.h"
#include "pack/output_file.h"
#include "pack/password.h"
#include "pack/progress.h"
#include "pack/setup_command.h"
#include "pack/signals.h"
#include "pack/source_walk.h"
#include "pack/stub.h"
#include "pack/verify.h"
#include "pack/work_pool.h"

namespace pack {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The archive's time: now, or SOURCE_DATE_EPOCH for reproducible builds.
std::int64_t archive_time() {
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
        char* end = nullptr;
        const long long value = std::strtoll(epoch, &end, 10);
        if (*end == '\0') now = value;
    }
    return now;
}

std::uint64_t total_size(const std::vector<SourceItem>& items) {
    std::uint64_t total = 0;
    for (const SourceItem& item : items)
        if (!item.is_directory) total += item.info.size;
    return total;
}

int pack_files(const PackOptions& options) {
    const bool to_stdout = options.to_standard_output();
    std::optional<FileIdentity> existing;
    if (!to_stdout) existing = check_output_path(options.output, options.force);
    WalkRules rules;
    rules.text_globs = options.text_globs;
    rules.exclude_globs = options.exclude_globs;
    rules.ignore_failed_read = options.ignore_failed_read;
    rules.unix_metadata = !options.dos;
    const std::vector<SourceItem> items = collect_sources(options.inputs, rules, existing);
    ArchiveInfo info;
    // Standard output has no name of its own to keep.
    if (!to_stdout) info.name = base_name(options.output);
    info.signed_at = archive_time();
    info.timestamp = cli::local_dos_stamp(info.signed_at).value;
    if (!options.comment_file.empty()) info.comment = load_comment(options.comment_file);
    if (!options.run_command.empty()) {
        const std::vector<std::string> words = split_command(options.run_command);
        check_setup_program(words, items);
        const std::string licence = options.licence_file.empty() ? "" : load_licence(options.licence_file);
        info.setup = setup_extension(words, licence, options.run_in_target);
    }
    main_header(info);  // fails now, not after the work, if it can't be written
    const zuk::Bytes front = front_bytes(options);
    EntrySettings settings;
    settings.level = options.level;
    settings.unix_metadata = !options.dos;
    settings.threads = options.threads != 0 ? options.threads : available_processors();
    settings.ignore_failed_read = options.ignore_failed_read;
    settings.verify = options.verify;
    if (options.ask_password) settings.password = ask_password();
    if (!options.password_file.empty()) settings.password = password_from_file(options.password_file);
    std::unique_ptr<cli::SecretKey> signing_key;
    if (!options.sign_key.empty()) signing_key = load_signing_key(options.sign_key, options.sign_password_file);

    TempOutput out(options.output, options.force);
    start_progress(!options.quiet && ::isatty(2) != 0, total_size(items), items.size());
    std::vector<CheckedData> checked;
    PackStats stats = write_archive(out, front, info, items, settings, checked);
    if (options.envelope) {
        seal_archive(out, front.size(), info, signing_key.get());
        stats.output_size = out.size();
    }
    if (options.verify) verify_archive(out, front.size(), settings.password, settings.threads, checked);
    out.commit(options.format == OutputFormat::sfx);
    if (!options.quiet) print_summary(to_stdout ? "standard output" : options.output, stats);
    return EXIT_OK;
}

}  // namespace

}  // namespace pack

int main(int argc, char** argv) {
    using namespace pack;
    const cli::ClosedStreams closed = cli::reserve_standard_streams();
    // The threads take and give back buffers of a MiB or so for every
    // segment: kept in the heap rather than mapped and unmapped each time,
    // they are reused without fresh pages.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    install_signal_handlers();
    PackOptions options;
    try {
        options = parse_command_line(argc, argv);
    } catch (const UsageError& e) {
        say(e.what());
        std::fprintf(stderr, "Try '%s --help' for more information.\n", PROGRAM);
        return EXIT_USAGE;
    }
    if (options.help) {
        print_help();
        return EXIT_OK;
    }
    if (options.version) {
        print_version();
        return EXIT_OK;
    }
    if (options.to_standard_output() && ::isatty(STDOUT_FILENO) != 0) {
        say("the archive is not written to a terminal; redirect standard output or name a file with -o");
        std::fprintf(stderr, "Try '%s --help' for more information.\n", PROGRAM);
        return EXIT_USAGE;
    }
    // Closed, it is no place for the archive: refused before any work.
    if (options.to_standard_output() && closed.output) {
        say("standard output is closed; the archive can't be written there");
        return EXIT_USAGE;
    }
    try {
        return pack_files(options);
    } catch (const Failure& e) {
        say(e.what());
    } catch (const std::bad_alloc&) {
        say("out of memory");
    } catch (const std::exception& e) {
        say(e.what());
    }
    return EXIT_FAILED;
}
