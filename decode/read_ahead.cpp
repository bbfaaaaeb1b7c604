// Decoding ahead on worker threads (decode/read_ahead.h).
//
// The workers share one list of jobs in archive order.  A worker reads the
// next headers itself while few jobs wait (with the format's parser,
// through pread, under the list's lock) and adds a job for each entry to
// decode ahead, then takes a run of them; the list holds at most SLOTS
// jobs, their rooms in an arena of READ_AHEAD_MEMORY bytes.  The main thread takes the job whose
// data starts where its stream stands (a small one once its worker is
// done, a large one block by block as its worker makes them), and gives
// back every job it has passed.  A job the main thread finds not started
// it decodes itself: that is as quick as waiting.
//
// Plain pthreads and malloc: the module's static build carries no C++
// runtime.
#include "decode/read_ahead.h"

#include <pthread.h>
#include <sys/mman.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "archive/archive_file.h"
#include "archive/format.h"
#include "archive/header.h"
#include "decode/bit_input.h"
#include "decode/code_tables.h"
#include "decode/data_path.h"
#include "decode/module_decoder.h"
#include "decode/progress.h"
#include "decode/window_decoder.h"
#include "format/internal/decoder_core.h"
#include "platform/input_stream.h"
#include "platform/process.h"
#include "state/run_state.h"
#include "zuk/format/crc32.h"
#include "zuk/format/header.h"
#include "zuk/format/large_size.h"

#ifndef DEVADE_FUZZ

namespace {

using zuk::format::DecodeResult;
using zuk::format::DecoderCore;
using zuk::format::DecoderInput;

constexpr unsigned SLOTS = 1024;
constexpr std::uint64_t ARENA_SPAN = std::uint64_t{32} << 20;
constexpr long WAIT_STEP_NS = 5 * 1000 * 1000;  // how often a waiting main thread looks for a break

// What the decoder handed its sink, in order: a progress report (length 0)
// or a block of `length` bytes, with the entry's bytes it had not taken
// then.
struct Event {
    std::int64_t produced;
    std::int64_t bytes_left;
    std::uint32_t length;
};

enum class JobState : unsigned char {
    queued,   // waiting for a worker
    running,  // a worker decodes it
    done,     // decoded cleanly
    dropped,  // not clean, or not to be used: the main thread decodes it
    taken,    // the main thread has it, or decodes the entry itself
};

struct Job {
    std::int64_t data_position;
    std::int64_t compressed_size;
    std::int64_t original_size;
    std::uint32_t file_crc;
    std::uint16_t method;
    JobState state;
    std::uint64_t arena_start;  // where its room in the arena begins, counted on from the start
    std::uint64_t arena_end;
    bool holds_room;       // until the main thread is done with it
    bool data_read;        // `data` holds the entry's data already
    unsigned char* bytes;  // original_size bytes, then the events, then the stored data
    unsigned char* data;
    Event* events;
    unsigned event_count;
    unsigned event_room;
    std::int64_t bytes_left_after;  // the entry's bytes the decoder did not take
    // A large entry streams through a ring of `ring` bytes (whole windows)
    // and one of event_room events, the main thread taking what the worker
    // made (counts under the lock).  `abandoned`: the main thread passed it or
    // gave it up, and the worker stops.
    bool streamed;
    bool abandoned;
    std::uint64_t ring;
    std::uint64_t bytes_made, bytes_taken;
    std::uint64_t events_made, events_taken;
    std::uint64_t events_wanted;  // the main thread waits for this many to be made
};

// Each block but an entry's last fills a window, so a ring of whole windows
// holds every block in one piece.  A ring holds a whole entry of up to
// about 3/8 of the memory (so the entries behind the one being written
// decode to their end meanwhile), a larger one streams through a ring of
// that size.
constexpr std::uint64_t STREAM_RING_WINDOWS = static_cast<std::uint64_t>(READ_AHEAD_MEMORY) / 8 * 3 / WINDOW_SIZE;
constexpr std::uint64_t STREAM_BATCH = 16;  // events the main thread waits for at a time
// The worker hands its blocks over this many bytes at a time (or at the
// entry's end, or when its ring is full): each hand-over takes the lock and
// may wake the main thread.
constexpr std::uint64_t STREAM_HANDOVER = std::uint64_t{1} << 20;
constexpr std::size_t STREAM_PIECE = std::size_t{1} << 20;  // read at a time by a worker

struct Worker {
    pthread_t thread;
    DecoderCore* core;
    unsigned char* piece;  // STREAM_PIECE bytes of a large entry's data, made when first needed
};

struct Pool {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    // Workers wait on `work` for a job or room; the main thread waits on
    // `finished` (on the monotonic clock) for the job it needs.  Each side
    // is woken only when it waits: one wake-up per entry, not a herd.
    pthread_cond_t work;
    pthread_cond_t finished;
    unsigned idle_workers = 0;
    bool main_waiting = false;
    // Workers streaming a large entry wait on `space` for the main thread
    // to take what they made.
    pthread_cond_t space;
    unsigned space_waiters = 0;
    bool running = false;
    bool stop = false;  // also read without the lock, while decoding
    int fd = -1;
    Worker workers[READ_AHEAD_MAX_THREADS];
    unsigned worker_count = 0;
    // Under `lock`: jobs [first, added) are live, job i in slot i % SLOTS;
    // those before `next_to_run` are not waiting any more.
    Job jobs[SLOTS];
    std::uint64_t first = 0;
    std::uint64_t next_to_run = 0;
    std::uint64_t added = 0;
    std::int64_t scan_position = 0;
    bool scan_ended = false;
    // The decoded bytes live in one arena, taken once and reused in turn:
    // rooms are handed out in archive order at arena_next (a count that
    // only grows; its place is the count mod READ_AHEAD_MEMORY), and
    // given back from the oldest live job on.  Fresh memory for every
    // entry would cost the kernel a page fault per page, and unmapping it
    // an interruption of every thread.
    unsigned char* arena = nullptr;
    void* arena_mapping = nullptr;  // holds the arena
    std::uint64_t arena_next = 0;
};

Pool pool;

bool stopping() { return __atomic_load_n(&pool.stop, __ATOMIC_RELAXED); }

Job& job(std::uint64_t i) { return pool.jobs[i % SLOTS]; }

// --- Reading headers ahead ---------------------------------------------------

bool read_exact(std::int64_t position, void* dst, std::size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(pool.fd, out + done, n - done, position + static_cast<std::int64_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The scan's view of the archive (under the lock): one read of SCAN_PIECE
// bytes serves the headers of every small entry in it.
constexpr std::size_t SCAN_PIECE = std::size_t{1} << 20;
unsigned char scan_piece[SCAN_PIECE];
std::int64_t scan_piece_position = 0;
std::size_t scan_piece_length = 0;

bool scan_read(std::int64_t position, void* dst, std::size_t n) {
    if (n > SCAN_PIECE) return read_exact(position, dst, n);
    if (position < scan_piece_position ||
        position + static_cast<std::int64_t>(n) > scan_piece_position + static_cast<std::int64_t>(scan_piece_length)) {
        scan_piece_position = position;
        scan_piece_length = 0;
        for (;;) {
            const ssize_t got = ::pread(pool.fd, scan_piece, SCAN_PIECE, position);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            scan_piece_length = static_cast<std::size_t>(got);
            break;
        }
        if (scan_piece_length < n) return false;
    }
    std::memcpy(dst, scan_piece + (position - scan_piece_position), n);
    return true;
}

unsigned word_at(const unsigned char* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }
std::uint32_t dword_at(const unsigned char* p) {
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads the header at the scan position as the header reader reads it,
// adds a job when its entry is one to decode ahead, and moves the scan
// behind the entry's data.  Anything the header reader would not take ends
// the scan: the run ends there, or goes on from where the main thread's
// stream stands, which no job will match.
bool scan_one() {
    Pool& p = pool;
    unsigned char frame[4 + MAX_HEADER_SIZE + 4 + 2];
    std::int64_t at = p.scan_position;
    if (!scan_read(at, frame, 4) || word_at(frame) != HEADER_ID) {
        p.scan_ended = true;
        return true;
    }
    const unsigned size = word_at(frame + 2);
    if (size == 0 || size > MAX_HEADER_SIZE || !scan_read(at + 4, frame + 4, size + 4 + 2)) {
        p.scan_ended = true;
        return true;
    }
    const unsigned char* basic = frame + 4;
    if (dword_at(basic + size) != zuk::format::crc32(basic, size)) {
        p.scan_ended = true;
        return true;
    }
    const zuk::format::BasicHeaderResult parsed = zuk::format::parse_basic_header({basic, size});
    if (parsed.fault != zuk::format::HeaderFault::none || parsed.header.file_type == TYPE_MAIN_HEADER) {
        p.scan_ended = true;
        return true;
    }
    const zuk::format::Header& h = parsed.header;
    // The sizes and CRC as the header reader settles them: a large-size
    // extension replaces the base fields.
    std::uint64_t compressed = h.compressed_size;
    std::uint64_t original = h.original_size;
    std::uint32_t crc = h.file_crc;
    bool large = false;
    at += 4 + size + 4;
    for (unsigned ext = word_at(basic + size + 4); ext != 0;) {
        at += 2;
        if (!large && ext == LARGE_SIZE_DATA_SIZE) {
            unsigned char data[LARGE_SIZE_DATA_SIZE + 4];
            LargeSize sizes;
            if (scan_read(at, data, sizeof data) &&
                parse_large_size(data, LARGE_SIZE_DATA_SIZE, dword_at(data + LARGE_SIZE_DATA_SIZE),
                                 zuk::format::crc32(data, LARGE_SIZE_DATA_SIZE), &sizes)) {
                large = true;
                if (large_size_fits_entry({h.file_type, static_cast<std::uint32_t>(h.original_size),
                                           static_cast<std::uint32_t>(h.compressed_size), h.file_crc})) {
                    compressed = sizes.compressed_size;
                    original = sizes.original_size;
                    crc = sizes.file_crc;
                }
            }
        }
        at += static_cast<std::int64_t>(ext) + 4;
        unsigned char next[2];
        if (!scan_read(at, next, 2)) {
            p.scan_ended = true;
            return true;
        }
        ext = word_at(next);
    }
    at += 2;
    // The base fields are signed 32-bit numbers to the module: one of 2^31
    // or more is never decoded ahead.
    const bool small = compressed > 0 && original > 0 && compressed <= static_cast<std::uint64_t>(READ_AHEAD_ENTRY_LIMIT) &&
                       original <= static_cast<std::uint64_t>(READ_AHEAD_ENTRY_LIMIT);
    const bool fits_fields = large || (compressed <= 0x7FFFFFFF && original <= 0x7FFFFFFF);
    const bool decodable = compressed > 0 && original > 0 && fits_fields && h.method != METHOD_STORED &&
                           h.file_type != TYPE_DIRECTORY && (h.flags & FLAG_GARBLED) == 0;
    if (decodable) {
        // Room for the bytes and their events: a report and a block for
        // each window, one report at the start and the last block; and the
        // entry's data.  A large entry has its rings instead.  In one
        // piece, so a room that would run past the arena's end starts at
        // its beginning.
        const std::uint64_t windows = original / WINDOW_SIZE + 2;
        const std::uint64_t ring = windows < STREAM_RING_WINDOWS ? windows * WINDOW_SIZE : STREAM_RING_WINDOWS * WINDOW_SIZE;
        const unsigned event_room = static_cast<unsigned>(small ? 2 * windows + 2 : 2 * (ring / WINDOW_SIZE) + 2);
        const std::uint64_t bytes_room = small ? (original + 15) & ~std::uint64_t{15} : ring;
        // Whole multiples of 16 bytes, so that every room's events are aligned.
        const std::uint64_t need = (bytes_room + event_room * sizeof(Event) + (small ? compressed : 0) + 15) & ~std::uint64_t{15};
        std::uint64_t start = p.arena_next;
        const std::uint64_t oldest = p.first < p.added ? job(p.first).arena_start : p.arena_next;
        // Past the arena's first ARENA_SPAN bytes, rooms start over at its
        // beginning as soon as that is free: the pages touched stay few
        // when the entries are small.
        const std::uint64_t lap_end = start + (READ_AHEAD_MEMORY - start % READ_AHEAD_MEMORY);
        if (start % READ_AHEAD_MEMORY + need > static_cast<std::uint64_t>(READ_AHEAD_MEMORY) ||
            (start % READ_AHEAD_MEMORY > ARENA_SPAN && lap_end + need - oldest <= static_cast<std::uint64_t>(READ_AHEAD_MEMORY)))
            start = lap_end;
        if (start + need - oldest > static_cast<std::uint64_t>(READ_AHEAD_MEMORY)) return false;  // not yet
        Job& j = job(p.added++);
        j = Job{};
        j.data_position = at;
        j.compressed_size = static_cast<std::int64_t>(compressed);
        j.original_size = static_cast<std::int64_t>(original);
        j.file_crc = crc;
        j.method = h.method;
        j.state = JobState::queued;
        j.arena_start = start;
        j.arena_end = start + need;
        j.holds_room = true;
        j.bytes = p.arena + start % READ_AHEAD_MEMORY;
        j.events = reinterpret_cast<Event*>(j.bytes + bytes_room);
        j.event_room = event_room;
        j.data = reinterpret_cast<unsigned char*>(j.events + event_room);
        j.streamed = !small;
        j.ring = ring;
        p.arena_next = j.arena_end;
        // A small entry's data that came with the piece of its header is
        // kept now: no read of its own.
        if (small && at >= scan_piece_position &&
            at + static_cast<std::int64_t>(compressed) <= scan_piece_position + static_cast<std::int64_t>(scan_piece_length)) {
            std::memcpy(j.data, scan_piece + (at - scan_piece_position), static_cast<std::size_t>(compressed));
            j.data_read = true;
        }
    }
    const std::uint64_t next = static_cast<std::uint64_t>(at) + compressed;
    if (next > static_cast<std::uint64_t>(INT64_MAX)) {
        p.scan_ended = true;
        return true;
    }
    p.scan_position = static_cast<std::int64_t>(next);
    return true;
}

// --- Decoding on a worker ----------------------------------------------------

// Under the lock, after room was given back: the idle workers go on once
// half the arena and a quarter of the list are free again, and then take a
// run of entries each; woken for every entry, they would cost a few system
// calls per entry on either side.  Once the headers are all read, a worker
// waits only for the end.
void wake_a_worker() {
    Pool& p = pool;
    if (p.idle_workers == 0 || p.scan_ended) return;
    const std::uint64_t oldest = p.first < p.added ? job(p.first).arena_start : p.arena_next;
    const std::uint64_t free_room = READ_AHEAD_MEMORY - (p.arena_next - oldest);
    if (free_room >= static_cast<std::uint64_t>(READ_AHEAD_MEMORY) / 2 && p.added - p.first <= SLOTS - SLOTS / 4)
        pthread_cond_broadcast(&p.work);
}


// Keeps the decoded bytes and what came with them; refuses a block beyond
// the entry's size (the result would not be clean anyway).
class JobSink final : public zuk::format::DecoderSink {
public:
    JobSink(Job& j, const DecoderInput& in) : job_(j), input_(in) {}
    bool write(const unsigned char* data, std::size_t length) override {
        if (static_cast<std::int64_t>(length) > job_.original_size - written ||
            !note(0, input_.bytes_left, length)) {
            overflow = true;
            return false;
        }
        std::memcpy(job_.bytes + written, data, length);
        written += static_cast<std::int64_t>(length);
        return true;
    }
    void progress(std::int64_t produced, std::int64_t bytes_left) override {
        if (!note(produced, bytes_left, 0)) overflow = true;
    }
    bool interrupted() override { return stopping() || overflow; }

    std::int64_t written = 0;
    bool overflow = false;

private:
    bool note(std::int64_t produced, std::int64_t bytes_left, std::size_t length) {
        if (job_.event_count == job_.event_room) return false;
        job_.events[job_.event_count++] = Event{produced, bytes_left, static_cast<std::uint32_t>(length)};
        return true;
    }
    Job& job_;
    const DecoderInput& input_;
};

bool no_more_input(DecoderInput&) { return false; }

bool decode_job(Worker& w, Job& j) {
    const std::size_t in_size = static_cast<std::size_t>(j.compressed_size);
    // Room for the bytes and their events: a report and a block for each
    // window, one report at the start and the last block.
    j.event_count = 0;
    if (!j.data_read && !read_exact(j.data_position, j.data, in_size)) return false;

    DecoderInput in;
    in.next = j.data;
    in.end = j.data + in_size;
    in.bytes_left = j.compressed_size;
    in.refill = no_more_input;
    JobSink sink(j, in);
    const DecodeResult result = w.core->decode_entry(in, j.original_size, sink);
    j.bytes_left_after = in.bytes_left;
    return result == DecodeResult::done && !w.core->reached_back && !sink.overflow &&
           sink.written == j.original_size;
}

// A large entry's data, read a piece at a time.
struct PieceInput {
    DecoderInput in;
    Worker* worker;
    std::int64_t position;
    bool short_read = false;
};

bool next_piece(DecoderInput& in) {
    auto& s = *static_cast<PieceInput*>(in.context);
    // The byte asked for is already counted off `bytes_left`.
    const std::int64_t left = in.bytes_left + 1;
    const std::size_t want = left < static_cast<std::int64_t>(STREAM_PIECE) ? static_cast<std::size_t>(left) : STREAM_PIECE;
    ssize_t got;
    do {
        got = ::pread(pool.fd, s.worker->piece, want, s.position);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        s.short_read = true;
        return false;
    }
    s.position += got;
    in.next = s.worker->piece;
    in.end = s.worker->piece + got;
    return true;
}

// Hands a large entry's blocks and reports to the main thread through the
// job's rings, in batches of STREAM_HANDOVER bytes: the blocks and events
// are written ahead of the counts the main thread sees, into room it has
// given back (the taken counts as last looked at), and the counts move on
// under the lock only at a hand-over; the worker waits when the rings are
// full.
class StreamSink final : public zuk::format::DecoderSink {
public:
    StreamSink(Job& j, const DecoderInput& in, const DecoderCore& core) : job_(j), input_(in), core_(core) {}
    bool write(const unsigned char* data, std::size_t length) override {
        // A match before the entry's start shows in its first window.
        if (core_.reached_back || static_cast<std::int64_t>(length) > job_.original_size - written_ ||
            !wait_for_room(length)) {
            failed = true;
            return false;
        }
        std::memcpy(job_.bytes + bytes_made_ % job_.ring, data, length);
        written_ += static_cast<std::int64_t>(length);
        note(Event{0, input_.bytes_left, static_cast<std::uint32_t>(length)});
        return true;
    }
    void progress(std::int64_t produced, std::int64_t bytes_left) override {
        if (!wait_for_room(0)) {
            failed = true;
            return;
        }
        note(Event{produced, bytes_left, 0});
    }
    bool interrupted() override { return failed || stopping() || __atomic_load_n(&job_.abandoned, __ATOMIC_RELAXED); }

    // Hands over what is not yet handed over.
    void hand_over() {
        Pool& p = pool;
        pthread_mutex_lock(&p.lock);
        publish_locked();
        pthread_mutex_unlock(&p.lock);
    }

    bool failed = false;
    std::int64_t written() const { return written_; }

private:
    bool full(std::size_t length) const {
        return bytes_made_ + length - bytes_taken_ > job_.ring || events_made_ - events_taken_ >= job_.event_room;
    }
    bool wait_for_room(std::size_t length) {
        if (!full(length)) return true;
        Pool& p = pool;
        pthread_mutex_lock(&p.lock);
        publish_locked();
        while (!p.stop && !job_.abandoned && full(length)) {
            ++p.space_waiters;
            pthread_cond_wait(&p.space, &p.lock);
            --p.space_waiters;
            bytes_taken_ = job_.bytes_taken;
            events_taken_ = job_.events_taken;
        }
        const bool ok = !p.stop && !job_.abandoned;
        pthread_mutex_unlock(&p.lock);
        return ok;
    }
    void note(const Event& e) {
        job_.events[events_made_ % job_.event_room] = e;
        ++events_made_;
        bytes_made_ += e.length;
        if (bytes_made_ - job_bytes_made_ >= STREAM_HANDOVER) hand_over();
    }
    // Under the lock.
    void publish_locked() {
        Pool& p = pool;
        job_.events_made = events_made_;
        job_.bytes_made = job_bytes_made_ = bytes_made_;
        bytes_taken_ = job_.bytes_taken;
        events_taken_ = job_.events_taken;
        if (p.main_waiting && job_.events_made >= job_.events_wanted) pthread_cond_signal(&p.finished);
    }
    Job& job_;
    const DecoderInput& input_;
    const DecoderCore& core_;
    std::int64_t written_ = 0;
    // The worker's own counts: made, handed over, and taken as last seen.
    std::uint64_t bytes_made_ = 0, events_made_ = 0;
    std::uint64_t job_bytes_made_ = 0;
    std::uint64_t bytes_taken_ = 0, events_taken_ = 0;
};

bool decode_streamed(Worker& w, Job& j) {
    if (w.piece == nullptr) w.piece = static_cast<unsigned char*>(std::malloc(STREAM_PIECE));
    if (w.piece == nullptr) return false;
    PieceInput source;
    source.worker = &w;
    source.position = j.data_position;
    DecoderInput& in = source.in;
    in.next = in.end = w.piece;
    in.bytes_left = j.compressed_size;
    in.refill = next_piece;
    in.context = &source;
    StreamSink sink(j, in, *w.core);
    const DecodeResult result = w.core->decode_entry(in, j.original_size, sink);
    sink.hand_over();
    j.bytes_left_after = in.bytes_left;
    return result == DecodeResult::done && !w.core->reached_back && !sink.failed && !source.short_read &&
           sink.written() == j.original_size;
}

// A worker takes the small entries waiting in a run of up to BATCH_JOBS
// (and BATCH_BYTES of data), and reads headers ahead up to SCAN_AHEAD jobs
// waiting, each under one hold of the lock: taking it for every entry, the
// workers would wait on each other in the kernel.
constexpr unsigned BATCH_JOBS = 16;
constexpr std::int64_t BATCH_BYTES = std::int64_t{256} << 10;
constexpr std::uint64_t SCAN_AHEAD = 64;

void* worker_main(void* arg) {
    Worker& w = *static_cast<Worker*>(arg);
    Pool& p = pool;
    Job* batch[BATCH_JOBS];
    pthread_mutex_lock(&p.lock);
    while (!p.stop) {
        while (!p.scan_ended && p.added - p.first < SLOTS && p.added - p.next_to_run < SCAN_AHEAD && scan_one()) {
        }
        unsigned count = 0;
        std::int64_t bytes = 0;
        while (p.next_to_run < p.added && count < BATCH_JOBS && bytes < BATCH_BYTES) {
            Job& j = job(p.next_to_run);
            if (j.state != JobState::queued) {
                ++p.next_to_run;
                continue;
            }
            if (j.streamed && count > 0) break;  // alone
            ++p.next_to_run;
            j.state = JobState::running;
            batch[count++] = &j;
            bytes += j.compressed_size;
            if (j.streamed) break;
        }
        if (count > 0) {
            // Entries left waiting go to another worker.
            if (p.idle_workers > 0 && p.next_to_run < p.added) pthread_cond_signal(&p.work);
            pthread_mutex_unlock(&p.lock);
            bool clean[BATCH_JOBS];
            for (unsigned i = 0; i < count; ++i) {
                Job& j = *batch[i];
                clean[i] = !stopping() && (j.streamed ? decode_streamed(w, j) : decode_job(w, j));
            }
            pthread_mutex_lock(&p.lock);
            for (unsigned i = 0; i < count; ++i) {
                Job& j = *batch[i];
                j.state = clean[i] ? JobState::done : JobState::dropped;
                if (j.streamed && j.abandoned) {
                    // The main thread is past it: its room goes back now.
                    j.holds_room = false;
                    wake_a_worker();
                }
            }
            if (p.main_waiting) pthread_cond_signal(&p.finished);
            continue;
        }
        if (!p.scan_ended && p.added - p.first < SLOTS && scan_one()) continue;
        ++p.idle_workers;
        pthread_cond_wait(&p.work, &p.lock);
        --p.idle_workers;
    }
    pthread_mutex_unlock(&p.lock);
    return nullptr;
}

// Under the lock: the job's room goes back to the arena (once).
void free_job(Job& j) { j.holds_room = false; }

// Under the lock: the jobs at the front that nobody holds any more leave
// the list.
void drop_passed() {
    Pool& p = pool;
    while (p.first < p.added) {
        Job& j = job(p.first);
        if (j.state == JobState::queued || j.state == JobState::running || j.holds_room) break;
        ++p.first;
    }
    if (p.next_to_run < p.first) p.next_to_run = p.first;
}

unsigned threads_wanted() {
    unsigned n = 0;
    if (const char* text = std::getenv("DEVADE_THREADS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long v = std::strtol(text, &end, 10);
        if (*end == '\0' && v >= 1) n = v > static_cast<long>(READ_AHEAD_MAX_THREADS) ? READ_AHEAD_MAX_THREADS
                                                                                       : static_cast<unsigned>(v);
    }
    if (n == 0) {
        n = processors_available();
        if (n > READ_AHEAD_DEFAULT_THREADS) n = READ_AHEAD_DEFAULT_THREADS;
    }
    return n;
}

// Under the lock: a worker streaming the job stops, and gives its room
// back when it has.
void abandon(Job& j) {
    __atomic_store_n(&j.abandoned, true, __ATOMIC_RELAXED);
    if (pool.space_waiters > 0) pthread_cond_broadcast(&pool.space);
}

// Gives the job's room back once the main thread is done with it.
void release(Job& j) {
    pthread_mutex_lock(&pool.lock);
    if (j.state == JobState::running) {
        abandon(j);
    } else {
        free_job(j);
        j.state = JobState::taken;
    }
    wake_a_worker();
    pthread_mutex_unlock(&pool.lock);
}

// Under the lock: waits a step for the worker, the break looked for in
// between (it ends the run from the main thread, as it would within the
// entry's decoding).
void wait_a_step(const Job& j) {
    Pool& p = pool;
    struct timespec until {};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += WAIT_STEP_NS;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    p.main_waiting = true;
    pthread_cond_timedwait(&p.finished, &p.lock, &until);
    p.main_waiting = false;
    if (j.state == JobState::running && break_is_pending()) {
        pthread_mutex_unlock(&p.lock);
        deliver_pending_break();
        pthread_mutex_lock(&p.lock);
    }
}

// Moves the stream on until `wanted` of the entry's bytes are taken, with
// a refill wherever the decoder would have needed one; false when a refill
// found no more bytes (the archive was cut meanwhile, or a read failed).
bool take_stream_bytes(std::int64_t& taken, std::int64_t wanted) {
    InputStream& s = archive_file;
    while (taken < wanted) {
        const std::int64_t at_hand = s.end - s.next;
        if (at_hand == 0) {
            if (refill_input(s) < 0) return false;
            ++taken;
            continue;
        }
        const std::int64_t step = at_hand < wanted - taken ? at_hand : wanted - taken;
        s.next += step;
        taken += step;
    }
    return true;
}

// The entry's data as the stream gave it: the bytes the worker read, up to
// where the stream ran short, and the stream from there on.
// A large entry's bytes are read again from the file for that.
struct ShortInput {
    DecoderInput in;
    bool stream_ran_short = false;  // else it goes on from where it stands
    bool on_stream = false;
    std::int64_t position = 0;  // of the bytes still to read again
    std::int64_t again = 0;     // how many
};

unsigned char read_again_piece[65536];

bool refill_after_prefix(DecoderInput& in) {
    auto& s = *static_cast<ShortInput*>(in.context);
    if (s.again > 0) {
        const std::size_t want = s.again < static_cast<std::int64_t>(sizeof read_again_piece)
                                     ? static_cast<std::size_t>(s.again)
                                     : sizeof read_again_piece;
        const std::int64_t got = stream_read_at(archive_file, s.position, read_again_piece, want);
        if (got > 0) {
            s.position += got;
            s.again -= got;
            in.next = read_again_piece;
            in.end = read_again_piece + got;
            return true;
        }
        s.again = 0;
    }
    const bool first = !s.on_stream;
    s.on_stream = true;
    if (first && !s.stream_ran_short && archive_file.next < archive_file.end) {
        in.next = archive_file.next;
        in.end = archive_file.end;
        return true;
    }
    return next_stream_piece(in);
}

// The module's sink, but the first `skip` calls were answered already.
class ResumedSink final : public zuk::format::DecoderSink {
public:
    explicit ResumedSink(unsigned skip) : skip_(skip) {}
    bool write(const unsigned char* data, std::size_t length) override {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        return put_output_block(data, static_cast<std::uint16_t>(length));
    }
    void progress(std::int64_t done, std::int64_t bytes_left) override {
        if (skip_ > 0) {
            --skip_;
            return;
        }
        CurrentHeader.compressed_size = bytes_left;
        show_progress(done);
    }
    bool interrupted() override {
        if (skip_ == 0) deliver_pending_break();
        return false;
    }

private:
    unsigned skip_;
};

// The stream ran short after `replayed` of the job's events and `taken`
// bytes (or the worker found the entry not clean): the entry decoded again
// by the module's decoder, from the bytes the stream had given and then the
// stream, with what the sink got already not given twice; so the run goes
// on exactly as the decoding would have.
bool decode_after_short_stream(Job& j, unsigned replayed, std::int64_t taken, bool stream_ran_short = true) {
    ShortInput source;
    source.stream_ran_short = stream_ran_short;
    DecoderInput& in = source.in;
    if (j.streamed) {
        in.next = in.end = read_again_piece;
        source.position = j.data_position;
        source.again = taken;
    } else {
        in.next = j.data;
        in.end = j.data + taken;
    }
    in.bytes_left = j.compressed_size;
    in.refill = refill_after_prefix;
    in.context = &source;
    ResumedSink sink(replayed);
    const DecodeResult result = module_decoder.decode_entry(in, CurrentHeader.original_size, sink);
    if (source.on_stream) archive_file.next = const_cast<unsigned char*>(in.next);
    release(j);
    CurrentHeader.compressed_size = in.bytes_left;
    end_on(result);
    return result != DecodeResult::ran_out;
}

// A large entry as a worker streams it: each report and block taken as it
// comes, the stream moved on with it; the window from the ring's last
// bytes.  An entry the worker found not clean is decoded again from its
// start, with what the sink got already not given twice.
bool replay_streamed(Job& j, bool* intact) {
    Pool& p = pool;
    std::int64_t taken = 0;
    unsigned replayed = 0;
    for (;;) {
        // A batch of what the worker made, taken without the lock: it
        // writes no event or block before they are taken.
        pthread_mutex_lock(&p.lock);
        j.events_wanted = j.events_taken + STREAM_BATCH;
        while (j.events_made < j.events_wanted && j.state == JobState::running) wait_a_step(j);
        const std::uint64_t first = j.events_taken, last = j.events_made;
        std::uint64_t at = j.bytes_taken;
        pthread_mutex_unlock(&p.lock);
        if (first == last) break;
        for (std::uint64_t i = first; i < last; ++i) {
            const Event e = j.events[i % j.event_room];
            if (!take_stream_bytes(taken, j.compressed_size - e.bytes_left)) {
                pthread_mutex_lock(&p.lock);
                abandon(j);
                pthread_mutex_unlock(&p.lock);
                *intact = decode_after_short_stream(j, replayed, taken);
                return true;
            }
            if (e.length == 0) {
                CurrentHeader.compressed_size = e.bytes_left;
                show_progress(e.produced);
            } else {
                deliver_pending_break();
                if (!put_output_block(j.bytes + at % j.ring, static_cast<std::uint16_t>(e.length)))
                    fatal_error("Can't write file!  Disk full?");
                at += e.length;
            }
            ++replayed;
        }
        pthread_mutex_lock(&p.lock);
        j.events_taken = last;
        j.bytes_taken = at;
        if (p.space_waiters > 0) pthread_cond_broadcast(&p.space);
        pthread_mutex_unlock(&p.lock);
    }
    if (j.state != JobState::done) {
        *intact = decode_after_short_stream(j, replayed, taken, false);
        return true;
    }
    if (!take_stream_bytes(taken, j.compressed_size - j.bytes_left_after)) {
        *intact = decode_after_short_stream(j, replayed, taken);
        return true;
    }
    for (std::int64_t n = j.original_size > WINDOW_SIZE ? j.original_size - WINDOW_SIZE : 0; n < j.original_size; ++n)
        module_decoder.window[n % WINDOW_SIZE] = j.bytes[static_cast<std::uint64_t>(n) % j.ring];
    CurrentHeader.compressed_size = j.bytes_left_after;
    release(j);
    *intact = true;
    return true;
}

// The arena, mapped on its own at a boundary of huge pages and marked for
// them: its pages are touched for the first time as the workers fill it,
// and a fault per huge page costs the kernel far less than one per page.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

unsigned char* take_arena() {
    constexpr std::size_t length = static_cast<std::size_t>(READ_AHEAD_MEMORY) + HUGE_PAGE;
    void* m = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    pool.arena_mapping = m;
    const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(m) + HUGE_PAGE - 1) & ~(std::uintptr_t{HUGE_PAGE} - 1);
    auto* arena = reinterpret_cast<unsigned char*>(at);
    ::madvise(arena, static_cast<std::size_t>(READ_AHEAD_MEMORY), MADV_HUGEPAGE);
    return arena;
}

void give_back_arena() {
    if (pool.arena_mapping != nullptr)
        ::munmap(pool.arena_mapping, static_cast<std::size_t>(READ_AHEAD_MEMORY) + HUGE_PAGE);
    pool.arena_mapping = nullptr;
}

}  // namespace

void start_read_ahead() {
    Pool& p = pool;
    if (p.running || archive_file.fd < 0) return;
    const unsigned threads = threads_wanted();
    if (threads < 2) return;
    p.stop = false;
    p.fd = archive_file.fd;
    p.first = p.next_to_run = p.added = 0;
    p.scan_position = stream_tell(archive_file);
    p.scan_ended = false;
    scan_piece_length = 0;
    p.arena_next = 0;
    p.arena = take_arena();
    if (p.arena == nullptr) return;
    pthread_condattr_t cond_attr;
    pthread_condattr_init(&cond_attr);
    pthread_condattr_setclock(&cond_attr, CLOCK_MONOTONIC);
    pthread_cond_init(&p.finished, &cond_attr);
    pthread_condattr_destroy(&cond_attr);
    pthread_cond_init(&p.work, nullptr);
    pthread_cond_init(&p.space, nullptr);
    p.space_waiters = 0;
    p.idle_workers = 0;
    p.main_waiting = false;

    // The threads start with every signal blocked, so that a break, and
    // the file-size limit, reach the main thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    p.worker_count = 0;
    for (unsigned i = 0; i + 1 < threads; ++i) {
        Worker& w = p.workers[p.worker_count];
        void* room = std::malloc(sizeof(DecoderCore));
        if (room == nullptr) break;
        w.core = new (room) DecoderCore();
        w.core->watch_reach_back = true;
        w.piece = nullptr;
        if (pthread_create(&w.thread, &attr, worker_main, &w) != 0) {
            std::free(room);
            break;
        }
        ++p.worker_count;
    }
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    p.running = p.worker_count > 0;
    if (!p.running) {
        give_back_arena();
        pthread_cond_destroy(&p.finished);
        pthread_cond_destroy(&p.work);
        pthread_cond_destroy(&p.space);
    }
}

void stop_read_ahead() {
    Pool& p = pool;
    if (!p.running) return;
    pthread_mutex_lock(&p.lock);
    __atomic_store_n(&p.stop, true, __ATOMIC_RELAXED);
    pthread_cond_broadcast(&p.work);
    pthread_cond_broadcast(&p.space);
    pthread_mutex_unlock(&p.lock);
    for (unsigned i = 0; i < p.worker_count; ++i) {
        Worker& w = p.workers[i];
        pthread_join(w.thread, nullptr);
        std::free(w.core);  // trivially destructible state
        std::free(w.piece);
    }
    give_back_arena();
    p.arena = nullptr;
    p.worker_count = 0;
    p.first = p.next_to_run = p.added = 0;
    pthread_cond_destroy(&p.finished);
    pthread_cond_destroy(&p.work);
    pthread_cond_destroy(&p.space);
    p.running = false;
}

bool take_decoded_ahead(bool* intact) {
    Pool& p = pool;
    const HeaderRecord& h = CurrentHeader;
    if (!p.running || h.garbled || h.method == METHOD_STORED) return false;
    const std::int64_t position = stream_tell(archive_file);

    pthread_mutex_lock(&p.lock);
    // Jobs before this entry's data were passed over: those not started
    // never will be, and those done are freed.
    Job* found = nullptr;
    for (std::uint64_t i = p.first; i < p.added; ++i) {
        Job& j = job(i);
        if (j.data_position > position) break;
        if (j.data_position == position) {
            found = &j;
            break;
        }
        if (j.state != JobState::running) {
            free_job(j);
            j.state = JobState::taken;
        } else if (j.streamed) {
            abandon(j);
        }
    }
    bool matches = found != nullptr && found->compressed_size == h.compressed_size &&
                   found->original_size == h.original_size && found->file_crc == h.file_crc &&
                   found->method == h.method;
    if (matches && found->state == JobState::queued) matches = false;  // decoding it here is as quick
    if (matches && found->streamed) {
        // Taken as the worker makes it.
        drop_passed();
        wake_a_worker();
        pthread_mutex_unlock(&p.lock);
        return replay_streamed(*found, intact);
    }
    while (matches && found->state == JobState::running) wait_a_step(*found);
    matches = matches && found->state == JobState::done;
    if (found != nullptr && found->state != JobState::running) {
        if (!matches) free_job(*found);
        found->state = JobState::taken;
    } else if (found != nullptr && found->streamed) {
        abandon(*found);
    }
    drop_passed();
    wake_a_worker();
    pthread_mutex_unlock(&p.lock);
    if (!matches) return false;

    // The sink sees what the entry's decoding would have given it: the
    // reports with the count of bytes not yet taken, and each block after
    // a look for a break.  The stream moves over the entry's data as the
    // decoder would have taken it, refill by refill, so that its reads,
    // its breaks and where it leaves the next header are those of the
    // decoding.
    Job& j = *found;
    const std::int64_t start_left = j.compressed_size;
    std::int64_t taken = 0;
    std::int64_t offset = 0;
    for (unsigned i = 0; i < j.event_count; ++i) {
        const Event& e = j.events[i];
        if (!take_stream_bytes(taken, start_left - e.bytes_left)) {
            *intact = decode_after_short_stream(j, i, taken);
            return true;
        }
        if (e.length == 0) {
            CurrentHeader.compressed_size = e.bytes_left;
            show_progress(e.produced);
            continue;
        }
        deliver_pending_break();
        if (!put_output_block(j.bytes + offset, static_cast<std::uint16_t>(e.length)))
            fatal_error("Can't write file!  Disk full?");
        offset += e.length;
    }
    if (!take_stream_bytes(taken, start_left - j.bytes_left_after)) {
        *intact = decode_after_short_stream(j, j.event_count, taken);
        return true;
    }
    // The window as the decoder leaves it: the entry's last WINDOW_SIZE
    // bytes at their positions in the ring (byte n at n mod WINDOW_SIZE),
    // the rest of a shorter entry's ring as it was.  A damaged entry later
    // on reads it.
    for (std::int64_t n = j.original_size > WINDOW_SIZE ? j.original_size - WINDOW_SIZE : 0; n < j.original_size;) {
        const unsigned at = static_cast<unsigned>(n % WINDOW_SIZE);
        std::int64_t piece = WINDOW_SIZE - at;
        if (piece > j.original_size - n) piece = j.original_size - n;
        std::memcpy(module_decoder.window + at, j.bytes + n, static_cast<std::size_t>(piece));
        n += piece;
    }
    CurrentHeader.compressed_size = j.bytes_left_after;
    release(j);
    *intact = true;
    return true;
}

#else  // DEVADE_FUZZ

// The fuzz build runs on one thread.
void start_read_ahead() {}
void stop_read_ahead() {}
bool take_decoded_ahead(bool*) { return false; }

#endif
