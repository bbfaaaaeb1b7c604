// The extract mode: each selected entry made beneath the output directory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "cli/local_time.h"
#include "unpack/compressed_data.h"
#include "zuk/format/stored_names.h"
#include "unpack/entry_data.h"
#include "zuk/format/decoder.h"
#include "unpack/messages.h"
#include "unpack/progress_bar.h"
#include "unpack/run.h"
#include "unpack/stored_names.h"
#include "unpack/terminal.h"
#include "unpack/verdict.h"

namespace unpack {

namespace {

timespec entry_time(const ZukHeader& h, const UnixFacts& u) {
    if (u.present) return {static_cast<time_t>(u.mtime_seconds), static_cast<long>(u.mtime_nanoseconds)};
    return {cli::dos_stamp_moment(h.timestamp), 0};
}

bool older(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

std::string joined(const Parts& parts) {
    std::string s;
    for (const auto& p : parts) s += (s.empty() ? "" : "/") + p;
    return s;
}

// The entry's name as every reader reads it (zuk/format/stored_names.h): a hard
// link's name, read the same way, must be this byte for byte.
std::string name_as_read(const ZukHeader& h) {
    std::string name = h.name;
    read_name_in_place(name.data(), name.size(), h.host_os, h.flags);
    return name;
}

}  // namespace

// More threads than this bring nothing: the disk is the limit long before.
constexpr unsigned MAX_THREADS = 64;

Extractor::Extractor(RunState& run) : run_(run), policy_(run.options.overwrite) {
    umask_ = ::umask(0);
    ::umask(umask_);
    exact_modes_ = ::geteuid() == 0 || run.options.preserve_permissions;
    const Options& o = run.options;
    const unsigned threads = std::min(o.threads ? o.threads : available_processors(), MAX_THREADS);
    // Files are written (or tested) on workers only from a file, whose
    // entries can be read at their offsets; from a pipe the data comes in
    // order.
    const bool writes = o.mode == Mode::extract && !o.to_stdout && !o.dry_run;
    if ((writes || o.mode == Mode::test) && threads > 1 && run.in.is_open() && run.in.seekable()) {
        pool_ = std::make_unique<FilePool>(threads, run.in.descriptor());
        // Entries in flight: many small ones, so that a large file on one
        // worker does not hold the others up; their window bytes kept for
        // the entries after them at most a MiB per thread; the directories
        // they hold open well within the descriptors this process may have.
        pending_limit_ = 256 * threads;
        pending_bytes_limit_ = (std::size_t{1} << 20) * threads;
        rlimit files {};
        const std::size_t descriptors = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                                            ? static_cast<std::size_t>(files.rlim_cur)
                                            : 1024;
        pending_directories_limit_ = std::max<std::size_t>(16, descriptors / 2 > threads ? descriptors / 2 - threads : 0);
        window_.assign(zuk::format::WINDOW_SIZE, 0);
        run.holder = this;
    }
}

Extractor::~Extractor() {
    pool_.reset();  // the workers end before the jobs they hold
    if (run_.holder == this) run_.holder = nullptr;
}

bool Extractor::hold(Note&& note) {
    if (pending_.empty()) return false;
    if (pending_.back().job) pending_.push_back({});
    pending_.back().notes.push_back(std::move(note));
    return true;
}

namespace {

void show(const Note& n) {
    if (n.error)
        report(n.subject, n.text);
    else
        write_out(n.text);
}

// What an entry in flight holds until it is taken: its job, and the
// window bytes it leaves (up to a window of them, as many as it produces).
std::size_t held_bytes(const FileJob& job) {
    const std::uint64_t size = job.header.original_size;
    return sizeof job + job.name.size() + job.header.name.size() +
           (decoder_takes(job.header) ? static_cast<std::size_t>(std::min<std::uint64_t>(size, zuk::format::WINDOW_SIZE)) : 0);
}

}  // namespace

bool Extractor::over_limits() const {
    return pending_.size() >= pending_limit_ || pending_bytes_ >= pending_bytes_limit_ ||
           pending_directories_ >= pending_directories_limit_;
}

void Extractor::retire(bool all) {
    while (!pending_.empty()) {
        Pending& p = pending_.front();
        if (p.job) {
            if (!FilePool::finished(*p.job)) {
                if (!all && !over_limits()) return;
                pool_->wait(*p.job);
            }
            if (!p.job->test) pending_paths_.erase(pending_paths_.find(joined(p.job->parts)));
            pending_bytes_ -= p.bytes;
            if (p.new_directory) --pending_directories_;
            take(*p.job);
        }
        for (const auto& n : p.notes) show(n);
        pending_.pop_front();
    }
}

// The results of one file, in archive order.  An entry that reached back
// before its start on a worker is decoded again here, by the run's decoder
// with the window the entries before it left.
void Extractor::take(FileJob& job) {
    if (pool_) {
        zuk::format::Decoder& decoder = shared_decoder();
        if (job.reached_back) {
            job.reached_back = false;
            decoder.preset_window(window_.data(), window_.size());
            InputFile in(run_.in.descriptor(), job.data_position);
            write_file(job, in, decoder, false, false);
            window_.assign(decoder.ring(), decoder.ring() + zuk::format::WINDOW_SIZE);
        } else if (job.decoded) {
            // The entry wrote the ring from its first position on; the rest
            // stays as the entries before left it.
            if (!job.tail.empty()) std::memcpy(window_.data(), job.tail.data(), job.tail.size());
        }
        advance_progress(job.produced);
    }
    for (const auto& n : job.notes) show(n);
    run_.failures += job.failures;
    if (job.input_ended) run_.input_ended = true;
    if (!job.written) return;
    ++run_.done_files;
    if (!job.linked_name.empty()) linked_files_[job.linked_name] = job.parts;
}

void Extractor::wait_for_path(const Parts& parts) {
    if (pending_paths_.empty()) return;
    std::string path;
    for (const auto& p : parts) {
        path += (path.empty() ? "" : "/") + p;
        if (pending_paths_.count(path) != 0) {
            retire(true);
            return;
        }
    }
}

void Extractor::submit(std::unique_ptr<FileJob> job) {
    if (!job->test) pending_paths_.insert(joined(job->parts));
    FileJob* j = job.get();
    Pending p{std::move(job), {}, held_bytes(*j), false};
    if (j->directory && j->directory != last_directory_) {
        // Entries one after another in a directory share its descriptor.
        last_directory_ = j->directory;
        p.new_directory = true;
        ++pending_directories_;
    }
    pending_bytes_ += p.bytes;
    pending_.push_back(std::move(p));
    pool_->submit(j);
    retire(false);
}

// The stored bits as tar applies them: exactly for root or with -p,
// otherwise less the umask.  A file never gets set-user-ID, set-group-ID or
// sticky; a directory keeps sticky and set-group-ID, never set-user-ID.
mode_t Extractor::mode_to_apply(std::uint16_t stored, bool directory) const {
    const mode_t bits = stored & (directory ? 03777 : 0777);
    return exact_modes_ ? bits : bits & ~(umask_ & 0777);
}

bool Extractor::open_directory() {
    const std::string& dir = run_.options.directory;
    const int e = tree_.open(dir, !run_.options.dry_run);
    if (e == ENOENT && run_.options.dry_run) {
        run_.say("directory " + printable(dir) + " would be made\n");
        root_missing_ = true;
        return true;
    }
    if (e != 0) {
        report(dir.empty() ? "." : dir, system_error_text(e));
        return false;
    }
    return true;
}

Extractor::Decision Extractor::decide_existing(const std::string& name, const struct stat& st, const timespec& t) {
    switch (policy_) {
    case Overwrite::always: return Decision::write;
    case Overwrite::never: return Decision::keep;
    case Overwrite::older: return older(st.st_mtim, t) ? Decision::write : Decision::keep;
    case Overwrite::ask: break;
    }
    if (!terminal_available()) {
        // Said once, at the first file that exists; the rest are kept quietly.
        run_.say_error(name, "exists; with no terminal to ask on, existing files are kept (--overwrite=always replaces them)");
        policy_ = Overwrite::never;
        return Decision::keep;
    }
    if (asked_all_) return Decision::write;
    if (asked_none_) return Decision::keep;
    drain();  // what the entries before said comes before the question
    for (;;) {
        const auto answer = ask_terminal(std::string(PROGRAM) + ": replace " + printable(name) +
                                             "? [y]es, [n]o, [A]ll, [N]one, [q]uit: ",
                                         false);
        if (!answer) {
            asked_none_ = true;  // the terminal's input ended: keep what is there
            return Decision::keep;
        }
        const std::string& a = *answer;
        if (a == "y" || a == "Y" || a == "yes") return Decision::write;
        if (a == "n" || a == "no" || a.empty()) return Decision::keep;
        if (a == "A" || a == "all") return asked_all_ = true, Decision::write;
        if (a == "N" || a == "none") return asked_none_ = true, Decision::keep;
        if (a == "q" || a == "quit") return Decision::quit;
    }
}

void Extractor::entry(const EntryRecord& entry, const UnixFacts& facts, const std::string& name) {
    Parts parts;
    const NameFault fault = output_parts(entry.header.name, parts);
    if (fault != NameFault::none) {
        run_.fail(name, name_fault_text(fault));
        return;
    }
    if (const unsigned strip = run_.options.strip_components; strip > 0) {
        // As tar does: the first parts go, and an entry with no part left
        // (a leading directory itself) is passed over.
        if (parts.size() <= strip) {
            ++run_.stripped;
            return;
        }
        parts.erase(parts.begin(), parts.begin() + strip);
    }
    // An entry on the path of a file still being written, or a hard link
    // (to a file that must have its name), comes after them.
    if (!pending_.empty()) {
        if (facts.present && facts.kind == EntryKind::hard_link)
            drain();
        else
            wait_for_path(parts);
    }
    const bool directory = facts.present ? facts.kind == EntryKind::directory : entry.header.is_directory();
    if (directory)
        directory_entry(parts, facts, name);
    else
        file_entry(entry, facts, parts, name);
}

void Extractor::directory_entry(const Parts& parts, const UnixFacts& facts, const std::string& name) {
    if (run_.options.dry_run) {
        run_.say("directory " + printable(name) + "\n");
        return;
    }
    if (const int e = tree_.make_directory(parts)) {
        run_.fail(name, output_error_text(e));
        return;
    }
    ++run_.done_directories;
    if (run_.options.verbose) run_.say(printable(name) + "/\n");
    if (!facts.present) return;
    // The mode and time go only to a directory this run made (now or as the
    // parent of an earlier entry); one that was there keeps its own.
    int fd = -1;
    struct stat st {};
    if (tree_.directory(parts, false, fd) != 0) return;  // the one just made, kept open
    const bool made = ::fstat(fd, &st) == 0 && tree_.made(st);
    if (made)
        directory_fixes_.push_back({parts, mode_to_apply(facts.mode, true),
                                    {static_cast<time_t>(facts.mtime_seconds), static_cast<long>(facts.mtime_nanoseconds)},
                                    st.st_dev, st.st_ino});
}

void Extractor::file_entry(const EntryRecord& entry, const UnixFacts& facts, const Parts& parts,
                           const std::string& name) {
    const ZukHeader& h = entry.header;
    const Parts parent(parts.begin(), parts.end() - 1);
    const std::string& leaf = parts.back();
    const timespec mtime = entry_time(h, facts);
    const bool dry = run_.options.dry_run;

    int dir_fd = -1;
    int e = root_missing_ ? ENOENT : tree_.directory(parent, !dry, dir_fd);
    bool exists = false;
    struct stat st {};
    if (e == 0) {
        // In a directory this run made, only names this run gave can be
        // there (one that appears meanwhile is found when the file is
        // linked to its name, and kept).
        if (dry || !tree_.cached_made() || tree_.maybe_given(parts)) {
            if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) exists = true;
            else if (errno != ENOENT) e = errno;
        }
    } else if (e == ENOENT && dry) {
        e = 0;  // its directory would be made
    }
    if (e != 0) {
        run_.fail(name, output_error_text(e));
        return;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        run_.fail(name, "a directory stands where the file must go, skipped");
        return;
    }
    if (exists) {
        const Decision d = decide_existing(name, st, mtime);
        if (d == Decision::quit) {
            run_.quit = true;
            return;
        }
        if (d == Decision::keep) {
            if (run_.options.verbose || dry) run_.say("kept " + printable(name) + " (exists)\n");
            return;
        }
    }
    if (dry) {
        run_.say((exists ? "replace " : "extract ") + printable(name) + "\n");
        return;
    }

    tree_.note_given(parts);
    PendingFile file;
    PendingFile::Finish finish;
    finish.mtime = mtime;
    finish.replace = exists;  // a file that appears meanwhile is never replaced unasked
    if (facts.present && facts.kind == EntryKind::symlink) {
        e = file.create_symlink(dir_fd, leaf, facts.link);
        finish.set_mode = false;
    } else if (facts.present && facts.kind == EntryKind::hard_link) {
        const auto source = linked_files_.find(facts.link);
        if (source == linked_files_.end()) {
            run_.fail(name, "its hard link target " + printable(slash_path(facts.link)) + " was not extracted");
            return;
        }
        const Parts& from = source->second;
        int from_fd = -1;
        e = tree_.open_directory(Parts(from.begin(), from.end() - 1), from_fd);
        if (e == 0) {
            e = file.create_hard_link(dir_fd, leaf, from_fd, from.back());
            ::close(from_fd);
        }
        finish.set_mode = finish.set_time = false;
    } else {
        std::string password;
        if (h.garbled()) {
            if (!run_.password && !run_.password_refused) drain();  // a question, in order
            const std::string* p = run_.need_password();
            if (!p) {
                run_.fail(name, "garbled, not extracted without the password");
                return;
            }
            password = *p;
        }
        auto job = std::make_unique<FileJob>();
        job->header = h;
        job->data_position = entry.data_position;
        job->directory = tree_.cached_directory();
        job->leaf = leaf;
        job->name = name;
        job->parts = parts;
        if (facts.present && facts.linked) job->linked_name = name_as_read(h);
        job->finish = finish;
        if (facts.present) {
            job->finish.mode = mode_to_apply(facts.mode, false);
        } else {
            job->finish.mode = 0666 & ~umask_;
            if (h.host_os == HOST_MSDOS && (h.file_mode & 0x01)) job->finish.mode &= ~0222;
        }
        job->strip = h.file_type == TYPE_TEXT && h.host_os != HOST_MSDOS;
        job->unnamed = !exists;
        job->verbose = run_.options.verbose;
        job->password = std::move(password);
        if (pool_) {
            submit(std::move(job));
            return;
        }
        write_file(*job, run_.in, shared_decoder(), true, false);
        take(*job);
        return;
    }
    if (e == 0) e = file.commit(finish);
    if (e == EEXIST && !finish.replace) {
        if (run_.options.verbose) run_.say("kept " + printable(name) + " (exists)\n");
        return;
    }
    if (e != 0) {
        run_.fail(name, output_error_text(e));
        return;
    }
    ++run_.done_files;
    if (run_.options.verbose) run_.say(printable(name) + "\n");
    if (facts.present && facts.linked) linked_files_[name_as_read(h)] = parts;
}

void Extractor::test(const EntryRecord& entry, const UnixFacts& facts, const std::string& name) {
    if (!pool_) {
        test_entry(run_, entry, facts, name);
        return;
    }
    const ZukHeader& h = entry.header;
    auto job = std::make_unique<FileJob>();
    if (h.garbled() && !h.is_directory()) {
        if (!run_.password && !run_.password_refused) drain();  // a question, in order
        const std::string* p = run_.need_password();
        if (!p) {
            run_.fail(name, "garbled, not tested without the password");
            return;
        }
        job->password = *p;
    }
    job->header = h;
    job->data_position = entry.data_position;
    job->name = name;
    job->verbose = run_.options.verbose;
    job->test = true;
    submit(std::move(job));
}

void Extractor::finish() {
    drain();
    // Deepest first, so that setting a directory's time is not undone by
    // the ones below it.
    std::stable_sort(directory_fixes_.begin(), directory_fixes_.end(),
                     [](const DirectoryFix& a, const DirectoryFix& b) { return a.parts.size() > b.parts.size(); });
    for (const auto& fix : directory_fixes_) {
        int fd = -1;
        if (tree_.open_directory(fix.parts, fd) != 0) continue;
        // Still the directory this run made, not one put in its place.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != fix.device || st.st_ino != fix.inode) {
            ::close(fd);
            continue;
        }
        const timespec times[2] = {fix.mtime, fix.mtime};
        // (Most directories have the mode they were made with already.)
        if (((st.st_mode & 07777) != fix.mode && ::fchmod(fd, fix.mode) != 0) || ::futimens(fd, times) != 0)
            report(joined(fix.parts), system_error_text(errno));
        ::close(fd);
    }
}

}  // namespace unpack
