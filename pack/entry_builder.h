// The entries as they go into the archive, in order: each header, then its
// data, written to the output as it is made, so that files of any size the
// format allows need only a fixed amount of memory.
//
// A compressed file is cut into segments that a pool of threads compresses
// side by side; the segments' streams are joined in order, so the output is
// the same for every number of threads.  Reading runs ahead of writing by a
// few segments per thread, no more, and so do the checks of what was
// written, each holding a segment's dictionary.
//
// Directories, links and small files go in runs to the pool, which opens,
// reads and compresses them and makes their entries' bytes; the entries are
// written, and their warnings and errors given, in archive order, so that
// a tree of small files keeps every thread busy and still gives the output
// and the messages one thread gives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pack/output_file.h"
#include "pack/source_walk.h"
#include "pack/verify.h"
#include "pack/work_pool.h"
#include "writer/encoder.h"

namespace pack {

struct EntrySettings {
    int level = 6;         // 0: stored; 1..9: compressed with that effort
    std::string password;  // not empty: the data is garbled with it
    bool unix_metadata = true;  // each entry carries the Unix metadata extension
    unsigned threads = 1;  // threads that compress
    bool ignore_failed_read = false;  // a file inside a tree that can't be opened is left out
    bool verify = false;   // each compressed segment is read back and checked once written
};

struct EntrySizes {
    std::uint64_t original_size = 0;  // the content's length
    std::uint64_t stored_size = 0;    // the data's length in the archive
};

class EntryWriter {
public:
    EntryWriter(TempOutput& out, const EntrySettings& settings);
    ~EntryWriter();
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;

    using Done = std::function<void(const EntrySizes&)>;

    // Reads the item's file and queues its entry; `done` is called once the
    // entry is in the output.  A text file's CR LF line ends are stored as LF
    // (the self-extractor writes LF as CR LF again).  Data that doesn't get
    // smaller by compression is stored as it is.  A file that changes while
    // it is read is refused, and so is one that can't be opened, unless it
    // lies inside a tree and failed reads are to be ignored: then it is left
    // out with a warning.  A symbolic link's data is its target, a hard
    // link's later name has none; neither is garbled, as the extension holds
    // the link in the clear anyway.  `item` must stay until finish().  Throws
    // Failure.
    void add(const SourceItem& item, Done done);

    // Writes every entry still queued, and waits for the checks of what
    // was written.  Throws Failure.
    void finish();

    // After finish(): the compressed entries whose segments were checked.
    std::vector<CheckedData> checked() const;

private:
    struct Entry;
    struct Segment;
    struct Batch;
    struct Step {
        Step(std::shared_ptr<Segment> s, std::function<void()> w, std::shared_ptr<Batch> b = nullptr)
            : segment(std::move(s)), write(std::move(w)), batch(std::move(b)) {}
        std::shared_ptr<Segment> segment;  // waited for first, when there is one
        std::function<void()> write;
        std::shared_ptr<Batch> batch;      // or this run, made on the pool
    };

    // Whether the item goes into a run: no file of its own held open
    // between steps.
    bool batched(const SourceItem& item) const;
    void add_to_batch(const SourceItem& item, Done done);
    // Sends the run being gathered to the pool and queues its writing.
    void close_batch();
    void make_batch(Batch& batch) const;
    void write_batch(Batch& batch);
    // A file too long for a run after all (it grew, or is a pseudo-file):
    // read, compressed and written here, in its turn.
    void pack_serially(const SourceItem& item, const Done& done);

    // The entry's header as a placeholder of its final length, then where
    // its data starts; with the sink and joiner its compressed segments go
    // through.
    void write_placeholder(Entry& e);
    void open_segments(Entry& e);
    void add_compressed(const SourceItem& item, Done done);
    // The item's file opened, or null when it is left out with a warning.
    std::shared_ptr<Entry> open(const SourceItem& item);
    void queue(Step step);
    void write_next();
    std::shared_ptr<Segment> compress(std::shared_ptr<Segment> segment);
    static void compress_from_file(Segment& segment, const zuk::EncoderOptions& options, bool keep_window);
    // Queues the checks of the entry's segments whose bytes are all written.
    void check_written(Entry& entry);
    void check_segment(const Entry& entry, std::shared_ptr<Segment> segment);
    void submit_checks();
    // Also sends off the checks not yet on the pool.
    void wait_for_checks();
    void end_entry(Entry& entry, const Done& done);
    void check_segment(const std::shared_ptr<CheckedData>& record, std::uint64_t data_at, std::uint8_t modifier,
                       std::shared_ptr<Segment> segment);

    TempOutput& out_;
    EntrySettings settings_;
    std::deque<Step> steps_;
    std::size_t segments_queued_ = 0;
    std::size_t max_segments_;  // in flight at most
    std::size_t max_steps_;     // queued at most
    std::shared_ptr<Batch> batch_open_;  // the run being gathered
    bool writing_failed_ = false;        // a step failed as it was carried out
    bool failed_in_turn_ = false;        // a step queued will fail the run
    std::size_t batch_bytes_ahead_ = 0;  // of the runs queued, by the walk's sizes
    std::size_t max_batch_bytes_;        // ... at most
    std::size_t batches_queued_ = 0;
    std::size_t max_batches_;
    std::mutex done_mutex_;
    std::condition_variable done_signal_;
    std::size_t checks_running_ = 0;  // batches on the pool, under done_mutex_
    std::vector<std::shared_ptr<CheckedData>> checked_;
    struct PendingCheck {
        std::shared_ptr<Segment> segment;
        std::shared_ptr<CheckedData> record;
        std::uint64_t data_at;
        std::uint8_t modifier;
    };
    std::vector<PendingCheck> batch_;  // checks not yet on the pool
    std::size_t batch_bytes_ = 0;
    WorkPool pool_;  // last: its threads stop before the rest goes
};

}  // namespace pack
