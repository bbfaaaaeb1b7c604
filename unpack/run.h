// One run of the tool over one archive.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "unpack/archive_reader.h"
#include "unpack/command_line.h"
#include "unpack/entry_data.h"
#include "unpack/file_writer.h"
#include "unpack/input_file.h"
#include "unpack/output_tree.h"
#include "unpack/patterns.h"
#include "unpack/unix_facts.h"

namespace unpack {

// Exit statuses.
constexpr int EXIT_ALL_WELL = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

int run(const Options& options);

// Takes a line to show later, behind entries still being written; false
// when none is.
class NoteHolder {
public:
    virtual bool hold(Note&& note) = 0;

protected:
    ~NoteHolder() = default;
};

// The state shared by the modes while the entries go by.
struct RunState {
    explicit RunState(const Options& o);

    const Options& options;
    InputFile in;
    ArchiveReader reader;
    Patterns patterns;
    Patterns excludes;             // --exclude
    std::string display_archive;   // FILE as given, "standard input" for "-"
    std::uint64_t failures = 0;
    std::uint64_t done_files = 0;
    std::uint64_t done_directories = 0;
    std::uint64_t chosen = 0;      // entries selected and not excluded
    std::uint64_t excluded = 0;    // entries --exclude left out
    std::uint64_t stripped = 0;    // chosen entries --strip-components left no path
    bool quit = false;             // the user answered Quit
    bool input_ended = false;      // an entry's data ran into the end of the input (said already)

    // The password: asked once, when the first garbled entry needs it.
    std::optional<std::string> password;
    bool password_refused = false;
    const std::string* need_password();

    // Lines, in archive order also while files are written on other threads.
    NoteHolder* holder = nullptr;
    void say(const std::string& text);
    void say_error(const std::string& subject, const std::string& reason);

    void fail(const std::string& subject, const std::string& reason);
    // The same for a data problem; notes an input that ended.
    void fail_data(const std::string& subject, const std::string& reason, DataOutcome outcome);
};

// Test and extraction of one selected entry; the input stands at its data.
void test_entry(RunState& run, const EntryRecord& entry, const UnixFacts& facts, const std::string& name);
// -O: the entry's data to standard output.
void stdout_entry(RunState& run, const EntryRecord& entry, const UnixFacts& facts, const std::string& name);

class Extractor : NoteHolder {
public:
    explicit Extractor(RunState& run);
    ~Extractor();
    bool open_directory();  // false (reported) when the output directory can't be used
    void entry(const EntryRecord& entry, const UnixFacts& facts, const std::string& name);
    // -t: the entry decoded and checked (on the pool when there is one).
    void test(const EntryRecord& entry, const UnixFacts& facts, const std::string& name);
    void finish();          // directory modes and times, deepest first
    // Waits for the files still being written and shows what came of them.
    void drain() { retire(true); }

private:
    bool hold(Note&& note) override;
    // Takes the results of the files written, in order: those finished, or
    // with `all` every one.
    void retire(bool all);
    void take(FileJob& job);
    // Waits for the files being written when one of them lies on `parts`'
    // path (it must exist before this entry is made).
    void wait_for_path(const Parts& parts);
    void submit(std::unique_ptr<FileJob> job);
    bool over_limits() const;  // the entries in flight hold all they may

    enum class Decision { write, keep, quit };
    Decision decide_existing(const std::string& name, const struct stat& existing, const timespec& entry_time);
    void directory_entry(const Parts& parts, const UnixFacts& facts, const std::string& name);
    void file_entry(const EntryRecord& entry, const UnixFacts& facts, const Parts& parts, const std::string& name);

    RunState& run_;
    OutputTree tree_;
    bool root_missing_ = false;  // a dry run into a directory that would be made
    mode_t mode_to_apply(std::uint16_t stored, bool directory) const;

    mode_t umask_ = 022;
    bool exact_modes_ = false;  // root, or -p: the stored bits without the umask
    Overwrite policy_;
    bool asked_all_ = false;    // "All" answered: replace the rest
    bool asked_none_ = false;   // "None" answered: keep the rest
    struct DirectoryFix {
        Parts parts;
        mode_t mode;
        timespec mtime;
        dev_t device;  // the directory this run made
        ino_t inode;
    };
    std::vector<DirectoryFix> directory_fixes_;
    // The name as read (before --strip-components) → where it was extracted:
    // a hard link names its file by the name its header stored.
    std::map<std::string, Parts> linked_files_;

    // On several threads: the workers, and the entries in archive order
    // whose results are not yet taken (a file being written, or lines held
    // behind one).
    std::unique_ptr<FilePool> pool_;
    struct Pending {
        std::unique_ptr<FileJob> job;
        std::vector<Note> notes;
        std::size_t bytes = 0;        // held until taken
        bool new_directory = false;   // holds a directory the entry before did not
    };
    std::deque<Pending> pending_;
    std::multiset<std::string> pending_paths_;
    std::size_t pending_limit_ = 0;
    std::size_t pending_bytes_ = 0;
    std::size_t pending_bytes_limit_ = 0;
    std::size_t pending_directories_ = 0;
    std::size_t pending_directories_limit_ = 0;
    SharedDirectory last_directory_;
    std::vector<unsigned char> window_;  // the run's window as one thread leaves it
};

}  // namespace unpack
