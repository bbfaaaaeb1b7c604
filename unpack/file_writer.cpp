#include "unpack/file_writer.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>

#include "zuk/format/decoder.h"
#include "unpack/compressed_data.h"
#include "unpack/entry_data.h"
#include "unpack/input_file.h"
#include "unpack/progress_bar.h"
#include "unpack/stored_names.h"
#include "unpack/verdict.h"

namespace unpack {

namespace {

// The decoded bytes into the pending file; a text file from a host other
// than MS-DOS gets bit 7 cleared, as the format says (its CRC-32 covers the
// bytes before that).
class FileSink : public DataSink {
public:
    FileSink(PendingFile& file, bool strip, bool progress) : file_(file), strip_(strip), progress_(progress) {}
    bool write(const unsigned char* data, std::size_t size) override {
        if (progress_) advance_progress(size);
        if (!strip_) return file_.write(data, size);
        copy_.assign(data, data + size);
        for (auto& c : copy_) c &= 0x7F;
        return file_.write(copy_.data(), copy_.size());
    }

private:
    PendingFile& file_;
    bool strip_;
    bool progress_;
    std::vector<unsigned char> copy_;
};

void fail(FileJob& job, const std::string& reason) {
    job.notes.push_back({true, job.name, reason});
    ++job.failures;
}

// Decodes the job's data into `sink`; false when the entry reached back
// before its start (with `watching`) and must be decoded again in order.
bool decode(FileJob& job, InputFile& in, zuk::format::Decoder& decoder, DataSink& sink, bool watching,
            DataResult& r) {
    const ZukHeader& h = job.header;
    in.seek(job.data_position);
    r = read_entry_data(in, h, job.password, sink, &decoder);
    job.produced = r.produced;
    job.decoded = decoder_takes(h);
    if (watching && job.decoded) {
        if (decoder.reached_back()) {
            job.reached_back = true;
            return false;
        }
        // What this entry put in the window: each entry writes the ring
        // from its first position on, as many bytes as it produced (a
        // match past the size counts whole; a damaged entry's last bytes
        // too, though they were not written out).
        zuk::format::DecoderInput none;
        const auto put = static_cast<std::size_t>(std::max<std::int64_t>(decoder.stop(0, none).produced, 0));
        const std::size_t kept = std::min<std::size_t>(put, zuk::format::WINDOW_SIZE);
        job.tail.assign(decoder.ring(), decoder.ring() + kept);
    }
    return true;
}

// -t: the bytes only counted.
class CheckSink : public DataSink {
public:
    explicit CheckSink(bool progress) : progress_(progress) {}
    bool write(const unsigned char*, std::size_t size) override {
        if (progress_) advance_progress(size);
        return true;
    }

private:
    bool progress_;
};

void check_file(FileJob& job, InputFile& in, zuk::format::Decoder& decoder, bool progress, bool watching) {
    CheckSink sink(progress);
    DataResult r;
    if (!decode(job, in, decoder, sink, watching, r)) return;
    const std::string problem = data_problem(r, job.header, in, 0);
    if (!problem.empty()) {
        fail(job, problem);
        if (r.outcome == DataOutcome::truncated) job.input_ended = true;
        return;
    }
    if (job.verbose) job.notes.push_back({false, "", printable(job.name) + ": OK\n"});
}

}  // namespace

void write_file(FileJob& job, InputFile& in, zuk::format::Decoder& decoder, bool progress, bool watching) {
    if (job.test) {
        check_file(job, in, decoder, progress, watching);
        return;
    }
    PendingFile file;
    const int dir_fd = job.directory->fd;
    int e = file.create(dir_fd, job.leaf, job.unnamed);
    if (e == 0) {
        FileSink sink(file, job.strip, progress);
        DataResult r;
        if (!decode(job, in, decoder, sink, watching, r)) return;  // the file goes with `file`
        const std::string problem = data_problem(r, job.header, in, file.write_error());
        if (!problem.empty()) {
            fail(job, problem);
            if (r.outcome == DataOutcome::truncated) job.input_ended = true;
            return;  // the temporary file goes with `file`
        }
    }
    if (e == 0) e = file.commit(job.finish);
    if (e == EEXIST && !job.finish.replace) {
        if (job.verbose) job.notes.push_back({false, "", "kept " + printable(job.name) + " (exists)\n"});
        return;
    }
    if (e != 0) {
        fail(job, output_error_text(e));
        return;
    }
    job.written = true;
    if (job.verbose) job.notes.push_back({false, "", printable(job.name) + "\n"});
}

unsigned available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

FilePool::FilePool(unsigned threads, int archive_fd) : archive_fd_(archive_fd) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

FilePool::~FilePool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    more_.notify_all();
    for (auto& t : threads_) t.join();
}

// Jobs handed to the workers at once.
constexpr std::size_t HAND_OVER = 8;

void FilePool::submit(FileJob* job) {
    staged_.push_back(job);
    if (staged_.size() >= HAND_OVER) flush();
}

void FilePool::flush() {
    if (staged_.empty()) return;
    bool wake;
    {
        std::lock_guard<std::mutex> hold(lock_);
        todo_.insert(todo_.end(), staged_.begin(), staged_.end());
        wake = sleeping_ > 0;
    }
    staged_.clear();
    if (wake) more_.notify_one();
}

void FilePool::wait(FileJob& job) {
    flush();
    if (finished(job)) return;
    std::unique_lock<std::mutex> hold(lock_);
    if (!todo_.empty() && sleeping_ > 0) more_.notify_all();
    main_waiting_ = true;
    done_.wait(hold, [&] { return finished(job); });
    main_waiting_ = false;
}

void FilePool::work() {
    // Each worker: its own reader of the archive and its own decoder,
    // watching for entries that reach back before their start.
    InputFile in(archive_fd_, 0);
    auto decoder = std::make_unique<zuk::format::Decoder>();
    decoder->watch_reach_back(true);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        while (todo_.empty() && !stopping_) {
            ++sleeping_;
            more_.wait(hold);
            --sleeping_;
        }
        if (todo_.empty()) return;
        FileJob* job = todo_.front();
        todo_.pop_front();
        // Jobs left behind go to another worker now.
        const bool wake = todo_.size() >= 2 && sleeping_ > 0;
        hold.unlock();
        if (wake) more_.notify_one();
        write_file(*job, in, *decoder, false, true);
        job->finished.store(true, std::memory_order_release);
        hold.lock();
        if (main_waiting_) done_.notify_all();
    }
}

}  // namespace unpack
