// Regular files decoded and written (or, for -t, decoded and checked), one
// entry at a time or on a pool of threads.
//
// The main thread reads the headers and decides, in archive order, what
// happens to each entry: its directory, whether a file is there, the answer
// to a question, the password.  What is left of a regular file, its data
// decoded and written and the file given its name, is a FileJob, which a
// worker can do apart from the others: a worker reads the entry's data from
// its offset with positioned reads, through a decoder of its own.  The
// results (messages, counts, the names hard links refer to) are taken in
// archive order, so a run shows the same as on one thread.
//
// One thing ties an entry to those before it: the decoder's window carries
// over from entry to entry, and a damaged entry's match that reaches back
// before the entry's first byte reads what the entries before it left.  A
// worker's decoder watches for that; such an entry is decoded again, in
// order, by the run's own decoder with the window the entries before it
// left, which the main thread follows as it takes the results.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unpack/output_tree.h"
#include "unpack/zuk_header.h"

namespace zuk::format {
class Decoder;
}

namespace unpack {

// One line an entry gives: a report on standard error or text for
// standard output.
struct Note {
    bool error = false;
    std::string subject;  // with `error`
    std::string text;
};

struct FileJob {
    // What the main thread decided.
    ZukHeader header;
    std::uint64_t data_position = 0;
    SharedDirectory directory;
    std::string leaf;
    std::string name;         // as shown
    Parts parts;              // where it goes, below the output directory
    std::string linked_name;  // not empty: hard links may name it so
    PendingFile::Finish finish;
    bool strip = false;       // bit 7 cleared (a text file from another host)
    bool unnamed = false;     // the name was free when looked at
    bool verbose = false;
    bool test = false;        // -t: decoded and checked, nothing written
    std::string password;

    // What came of it.
    std::atomic<bool> finished{false};
    bool reached_back = false;  // decoded on a worker, and needs the window before it
    bool decoded = false;       // the decoder ran: the window moved on
    bool written = false;
    bool input_ended = false;   // its data ran into the end of the input
    unsigned failures = 0;
    std::uint64_t produced = 0;
    std::vector<unsigned char> tail;  // the ring's first positions, as the entry wrote them
    std::vector<Note> notes;
};

// Does the job through `decoder` with reads on `in`; `progress`: the bar
// follows the bytes (only on the main thread).  With `watching`, stops
// without a file (or a verdict) when the entry reached back before its start.
class InputFile;
void write_file(FileJob& job, InputFile& in, zuk::format::Decoder& decoder, bool progress, bool watching);

// The processors this process may run on.
unsigned available_processors();

// Workers that take FileJobs in the order given.  Jobs are handed over a
// few at a time (all of them when the main thread is about to wait), and a
// sleeping worker is woken by the hand-over or by a worker that leaves jobs
// behind: small files cost no more than a queue entry each.
class FilePool {
public:
    FilePool(unsigned threads, int archive_fd);
    ~FilePool();
    FilePool(const FilePool&) = delete;
    FilePool& operator=(const FilePool&) = delete;

    void submit(FileJob* job);
    // Hands the jobs submitted so far to the workers.
    void flush();
    // Waits until `job` is finished.
    void wait(FileJob& job);
    static bool finished(const FileJob& job) { return job.finished.load(std::memory_order_acquire); }

private:
    void work();

    int archive_fd_;
    std::mutex lock_;
    std::condition_variable more_;
    std::condition_variable done_;
    std::deque<FileJob*> todo_;
    std::vector<FileJob*> staged_;  // submitted, not yet handed over (the main thread's)
    unsigned sleeping_ = 0;     // workers waiting for jobs
    bool main_waiting_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace unpack
