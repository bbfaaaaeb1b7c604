/*
 * Takes one archive from opening to exit status. run() finds the archive, reads its main header
 * and judges the seal, then walks the entries in stored order, giving those selected and not
 * excluded to the listing, the test, standard output or extraction. RunState carries the input,
 * patterns, password and counters through all of this. Entries may still be in flight when the
 * loop moves on, so the extractor is drained before the final messages and before the counters are
 * judged.
 */
#include "unpack/run.h"

#include <unistd.h>

#include <cerrno>

#include "unpack/archive_locator.h"
#include "unpack/envelope.h"
#include "zuk/format/crc32.h"
#include "unpack/listing.h"
#include "unpack/messages.h"
#include "unpack/password.h"
#include "unpack/progress_bar.h"
#include "unpack/stored_names.h"
#include "unpack/terminal.h"

namespace unpack {

// `reader` is built on `in`, so `in` must stay declared before it in the struct. `options` is a
// reference: the caller's Options must outlive the state.
RunState::RunState(const Options& o)
    : options(o), in(o.archive), reader(in, unix_extension_candidate), patterns(o.patterns), excludes(o.excludes),
      display_archive(o.archive == "-" ? "standard input" : o.archive) {}

void RunState::say(const std::string& text) {
    if (holder && holder->hold({false, "", text})) return;
    write_out(text);
}

void RunState::say_error(const std::string& subject, const std::string& reason) {
    if (holder && holder->hold({true, subject, reason})) return;
    report(subject, reason);
}

void RunState::fail(const std::string& subject, const std::string& reason) {
    say_error(subject, reason);
    ++failures;
}

// `input_ended` lets run() stay silent when the reader then meets the same end of input, so one
// truncation counts as one failure.
void RunState::fail_data(const std::string& subject, const std::string& reason, DataOutcome outcome) {
    fail(subject, reason);
    if (outcome == DataOutcome::truncated) input_ended = true;
}

// Both outcomes stick: a password is kept for later entries, a refusal is reported once and from
// then on answered with null. The pointer leads into `password`, so it holds only while that
// optional is left alone. A refusal is not added to `failures` here.
const std::string* RunState::need_password() {
    if (password) return &*password;
    if (password_refused) return nullptr;
    if (!options.password_file.empty()) {
        std::string problem;
        password = password_from_file(options.password_file, problem);
        if (!password) {
            report(options.password_file, problem);
            password_refused = true;
            return nullptr;
        }
        return &*password;
    }
    if (!terminal_available()) {
        report(display_archive, "garbled entries need a password: give it with --password-file=FILE");
        password_refused = true;
        return nullptr;
    }
    password = ask_terminal(std::string(PROGRAM) + ": password for " + printable(display_archive) + ": ", true);
    if (!password || password->empty()) {
        // An optional holding "" would pass for a password in the first test of the next call, so
        // an empty answer is cleared.
        password.reset();
        report(display_archive, "no password given");
        password_refused = true;
        return nullptr;
    }
    return &*password;
}

namespace {

const char* container_text(Container c) {
    switch (c) {
    case Container::bare: return "archive";
    case Container::elf: return "Linux self-extractor";
    case Container::mz: return "MS-DOS self-extractor";
    }
    return "";
}

std::string locate_problem(const Located& l, const InputFile& in) {
    switch (l.fault) {
    case LocateFault::none: return "";
    case LocateFault::not_archive: return "not a ZUK archive or self-extractor";
    case LocateFault::truncated: return "the file ends before its archive begins";
    case LocateFault::cannot_seek: return "this self-extractor can't be read from a pipe; name the file instead";
    case LocateFault::read_error: return system_error_text(in.error());
    }
    return "";
}

std::string read_problem(ReadStatus s, const InputFile& in) {
    switch (s) {
    case ReadStatus::truncated: return "the archive is truncated";
    case ReadStatus::bad_header: return "damaged archive: bad header";
    case ReadStatus::header_crc: return "damaged archive: header CRC-32 mismatch";
    case ReadStatus::read_error: return system_error_text(in.error());
    case ReadStatus::entry:
    case ReadStatus::end: break;
    }
    return "";
}

// Builds the text that patterns see. A usable name is rebuilt from its parts, so "docs\.\a.txt"
// becomes "docs/a.txt"; a name with a fault keeps its stored form with "/" as separator and can
// still be selected or excluded.
std::string selection_path(const std::string& stored, Parts& parts, NameFault& fault) {
    fault = output_parts(stored, parts);
    if (fault != NameFault::none) return slash_path(stored);
    std::string path;
    for (const auto& p : parts) path += (path.empty() ? "" : "/") + p;
    return path;
}

// The sum of the selected entries' sizes, for the progress bar; only on
// input that can seek, whose headers can be read ahead and read again.
std::uint64_t selected_total(RunState& run, std::uint64_t first_entry) {
    // A separate set of patterns, because select() marks what it matches: the run's own set would
    // carry marks from this pass into the final report.
    Patterns patterns(run.options.patterns);
    std::uint64_t total = 0;
    EntryRecord e;
    // Any status but `entry` just ends the count without a message; reporting damage is left to
    // the main loop.
    while (run.reader.next(e) == ReadStatus::entry) {
        Parts parts;
        NameFault fault;
        const std::string path = selection_path(e.header.name, parts, fault);
        if (!run.excludes.matches(path) && patterns.select(path) && !e.header.is_directory())
            total += e.header.original_size;
        if (!run.reader.skip_to_next(e)) break;
    }
    // The main loop reads the same headers again, so the input must be put back at the first
    // entry.
    run.in.seek(first_entry);
    return total;
}

}  // namespace

int run(const Options& options) {
    if (options.to_stdout && !options.force_stdout && ::isatty(1) == 1) {
        report("", "standard output is a terminal: the data is not written there without --force-stdout");
        return EXIT_FAILED;
    }
    RunState state(options);
    if (!state.in.is_open()) {
        report(options.archive, system_error_text(state.in.error()));
        return EXIT_FAILED;
    }
    const Located located = locate_archive(state.in);
    if (located.fault != LocateFault::none) {
        report(state.display_archive, locate_problem(located, state.in));
        return EXIT_FAILED;
    }
    ZukHeader main;
    std::optional<ExtendedCandidate> setup_extension;
    const ReadStatus main_status = state.reader.read_main(main, setup_extension_candidate, &setup_extension);
    if (main_status != ReadStatus::entry) {
        report(state.display_archive, read_problem(main_status, state.in));
        return EXIT_FAILED;
    }

    // The seal is judged before anything of the archive is used.
    const ArchiveSeal seal = check_archive_seal(state.in, main);
    // An empty text means the run may go on, even with a seal that could not be checked.
    if (const std::string refusal = seal_refusal(options, seal); !refusal.empty()) {
        report(state.display_archive, refusal);
        return EXIT_FAILED;
    }
    if (!seal.checkable && !options.quiet) report(state.display_archive, "warning: " + seal.problem + "; read without it");
    // Exporting ends the run here, before the output directory is opened or the entry loop starts.
    if (!options.export_signed.empty()) {
        if (const std::string problem = export_signed(state.in, seal, options.export_signed); !problem.empty()) {
            report(state.display_archive, problem);
            return EXIT_FAILED;
        }
        return EXIT_ALL_WELL;
    }

    const bool listing = options.mode == Mode::list;
    Listing list(options.json, options.verbose);
    Extractor extractor(state);
    if (listing)
        list.begin(state.display_archive, main, container_text(located.container), setup_facts_of(setup_extension),
                   &seal);
    if (options.mode == Mode::extract && !options.to_stdout && !extractor.open_directory()) return EXIT_FAILED;
    // start_progress() makes the same terminal test; it is repeated so that the extra pass over
    // the headers is spared when no bar can be shown. A pipe can't be read twice, so its total is
    // given as 0, unknown.
    if (!listing && !options.quiet && !options.dry_run && ::isatty(2) == 1)
        start_progress(state.in.seekable() ? selected_total(state, state.in.position()) : 0);

    std::uint64_t tested = 0;
    for (;;) {
        EntryRecord entry;
        const ReadStatus status = state.reader.next(entry);
        if (status == ReadStatus::end) break;
        if (status != ReadStatus::entry) {
            // Earlier entries finish and show their messages first, and `input_ended` is tested
            // only after that. A truncation already reported with an entry's data is not reported
            // again.
            extractor.drain();
            if (!(status == ReadStatus::truncated && state.input_ended))
                state.fail(state.display_archive, read_problem(status, state.in));
            break;
        }
        Parts parts;
        NameFault fault;
        const std::string name = selection_path(entry.header.name, parts, fault);
        // Exclusion comes before selection. With the pattern "docs" and everything below it
        // excluded, select() is not called for those paths, so the pattern stays unused and the
        // end report can say that every match was excluded.
        if (state.excludes.matches(name)) {
            state.patterns.note_excluded(name);
            ++state.excluded;
        } else if (state.patterns.select(name)) {
            ++state.chosen;
            const UnixFacts facts = unix_facts_of(entry);
            if (listing) {
                list.entry(entry.header, facts, name);
            } else if (options.mode == Mode::test) {
                extractor.test(entry, facts, name);
                ++tested;
            } else if (options.to_stdout) {
                stdout_entry(state, entry, facts, name);
            } else {
                extractor.entry(entry, facts, name);
            }
        }
        if (state.quit) break;
        if (!state.reader.skip_to_next(entry)) {
            extractor.drain();
            if (!state.input_ended) state.fail(state.display_archive, read_problem(ReadStatus::truncated, state.in));
            break;
        }
    }
    // The counters read below are final only once nothing is in flight. finish() has to wait too:
    // a file created later would change the modification time just set on its directory.
    extractor.drain();
    clear_progress_line();
    if (listing) list.end();
    if (options.mode == Mode::extract) extractor.finish();
    // After Quit the remaining entries were not seen, so an unmatched pattern proves nothing.
    if (!state.quit) {
        for (const auto& p : state.patterns.unused()) state.fail(p, "no entry of the archive matches");
        for (const auto& p : state.patterns.only_excluded()) state.fail(p, "every entry it matches is excluded");
        // As for a pattern: a run that was asked to choose and chose
        // nothing did not do what was asked.
        if (state.patterns.empty() && state.excluded > 0 && state.chosen == 0)
            state.fail(state.display_archive, "--exclude leaves no entry of the archive");
        // Three chosen and three stripped is a failure; with two stripped, one entry still had a
        // path.
        if (options.strip_components > 0 && state.chosen > 0 && state.stripped == state.chosen)
            state.fail(state.display_archive, "--strip-components=" + std::to_string(options.strip_components) +
                                                  " leaves no entry of the archive");
    }

    // `tested` counts entries handed over, not their results, so the "all OK" line also needs
    // `failures` to be 0.
    if (options.mode == Mode::test && !options.quiet) {
        if (options.verbose && seal.check.ours())
            write_out(printable(state.display_archive) + ": security envelope: " + cli::seal_text(seal.check) + "\n");
        if (state.failures == 0)
            write_out(printable(state.display_archive) + ": " + std::to_string(tested) +
                      (tested == 1 ? " entry" : " entries") + " tested, all OK\n");
    }
    // Buffered output may fail only at this point. A closed pipe still gives the failed status;
    // just the message is left out.
    if (!flush_out()) {
        // A reader that went away (a pager quit early) needs no message.
        if (output_error() != EPIPE) report("standard output", system_error_text(output_error()));
        return EXIT_FAILED;
    }
    if (state.failures > 0) {
        if (!options.quiet)
            report(state.display_archive, std::to_string(state.failures) +
                                              (state.failures == 1 ? " failure" : " failures"));
        return EXIT_FAILED;
    }
    // Quit fails the run even when no entry did.
    return state.quit ? EXIT_FAILED : EXIT_ALL_WELL;
}

}  // namespace unpack
