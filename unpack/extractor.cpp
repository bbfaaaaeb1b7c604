// The extract mode: each selected entry made beneath the output directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "cli/local_time.h"
#include "zuk/format/stored_names.h"
#include "unpack/entry_data.h"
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

// The decoded bytes into the pending file; a text file from a host other
// than MS-DOS gets bit 7 cleared, as the format says (its CRC-32 covers the
// bytes before that).
class FileSink : public DataSink {
public:
    FileSink(PendingFile& file, bool strip) : file_(file), strip_(strip) {}
    bool write(const unsigned char* data, std::size_t size) override {
        advance_progress(size);
        if (!strip_) return file_.write(data, size);
        copy_.assign(data, data + size);
        for (auto& c : copy_) c &= 0x7F;
        return file_.write(copy_.data(), copy_.size());
    }

private:
    PendingFile& file_;
    bool strip_;
    std::vector<unsigned char> copy_;
};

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

Extractor::Extractor(RunState& run) : run_(run), policy_(run.options.overwrite) {
    umask_ = ::umask(0);
    ::umask(umask_);
    exact_modes_ = ::geteuid() == 0 || run.options.preserve_permissions;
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
        write_out("directory " + printable(dir) + " would be made\n");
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
        report(name, "exists; with no terminal to ask on, existing files are kept (--overwrite=always replaces them)");
        policy_ = Overwrite::never;
        return Decision::keep;
    }
    if (asked_all_) return Decision::write;
    if (asked_none_) return Decision::keep;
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
    const bool directory = facts.present ? facts.kind == EntryKind::directory : entry.header.is_directory();
    if (directory)
        directory_entry(parts, facts, name);
    else
        file_entry(entry, facts, parts, name);
}

void Extractor::directory_entry(const Parts& parts, const UnixFacts& facts, const std::string& name) {
    if (run_.options.dry_run) {
        write_out("directory " + printable(name) + "\n");
        return;
    }
    if (const int e = tree_.make_directory(parts)) {
        run_.fail(name, output_error_text(e));
        return;
    }
    ++run_.done_directories;
    if (run_.options.verbose) write_out(printable(name) + "/\n");
    if (!facts.present) return;
    // The mode and time go only to a directory this run made (now or as the
    // parent of an earlier entry); one that was there keeps its own.
    int fd = -1;
    struct stat st {};
    if (tree_.open_directory(parts, fd) != 0) return;
    const bool made = ::fstat(fd, &st) == 0 && tree_.made(st);
    ::close(fd);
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
        if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) exists = true;
        else if (errno != ENOENT) e = errno;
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
            if (run_.options.verbose || dry) write_out("kept " + printable(name) + " (exists)\n");
            return;
        }
    }
    if (dry) {
        write_out((exists ? "replace " : "extract ") + printable(name) + "\n");
        return;
    }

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
            const std::string* p = run_.need_password();
            if (!p) {
                run_.fail(name, "garbled, not extracted without the password");
                return;
            }
            password = *p;
        }
        e = file.create(dir_fd, leaf);
        if (e == 0) {
            FileSink sink(file, h.file_type == TYPE_TEXT && h.host_os != HOST_MSDOS);
            const DataResult r = read_entry_data(run_.in, h, password, sink);
            const std::string problem = data_problem(r, h, run_.in, file.write_error());
            if (!problem.empty()) {
                run_.fail_data(name, problem, r.outcome);
                return;  // the temporary file goes with `file`
            }
        }
        if (facts.present) {
            finish.mode = mode_to_apply(facts.mode, false);
        } else {
            finish.mode = 0666 & ~umask_;
            if (h.host_os == HOST_MSDOS && (h.file_mode & 0x01)) finish.mode &= ~0222;
        }
    }
    if (e == 0) e = file.commit(finish);
    if (e == EEXIST && !finish.replace) {
        if (run_.options.verbose) write_out("kept " + printable(name) + " (exists)\n");
        return;
    }
    if (e != 0) {
        run_.fail(name, output_error_text(e));
        return;
    }
    ++run_.done_files;
    if (run_.options.verbose) write_out(printable(name) + "\n");
    if (facts.present && facts.linked) linked_files_[name_as_read(h)] = parts;
}

void Extractor::finish() {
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
        if (::fchmod(fd, fix.mode) != 0 || ::futimens(fd, times) != 0) report(joined(fix.parts), system_error_text(errno));
        ::close(fd);
    }
}

}  // namespace unpack
