// The envelope is read with positioned reads beside the archive stream, so
// the stream's buffer and position stay as the header reader left them.
//
// The digest is a tree of SHA-256 (docs/security-envelope.md) so that it
// costs little more than reading the file: libsodium's SHA-256 is its
// portable form, some 460 MB/s on one core.  One thread per core (at most
// MAX_THREADS) takes the next leaf, hashes it from its own buffer and hands
// its digest over; the leaf digests are folded into the top hash in order
// as they arrive, so no more than WINDOW_PER_THREAD leaves a thread are in
// flight and memory stays bounded whatever the file's size.  The threads
// block every signal: a break is recorded on the main thread, which waits
// in short steps and, on a break, stops the threads and waits for them
// before the break ending runs.
#include "archive/envelope_check.h"

#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "archive/archive_file.h"
#include "archive/header.h"
#include "state/run_state.h"
#include "zuk/format/result_text.h"
#include "zuk/format/security_envelope.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

using namespace zuk::format;

constexpr std::size_t PIECE = 64 * 1024;  // each thread's read buffer, kept in its cache
constexpr unsigned MAX_THREADS = 32;
constexpr unsigned WINDOW_PER_THREAD = 4;
constexpr long WAIT_STEP_NS = 20 * 1000 * 1000;  // how often the main thread looks for a break

[[noreturn]] void refuse(const char* reason) { fatal_error("Security check failed: %s", reason); }

struct Tree {
    int fd = -1;
    CoveredRanges ranges{};
    std::uint64_t leaves = 0;
    unsigned window = 0;
    unsigned char (*slots)[crypto_hash_sha256_BYTES] = nullptr;  // leaf i's digest at i % window
    unsigned char* ready = nullptr;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed;  // on the monotonic clock, set up by hash_envelope
    // Under `lock`:
    std::uint64_t next = 0;    // the next leaf to take
    std::uint64_t folded = 0;  // leaves folded into `top`
    crypto_hash_sha256_state top;
    int error = 0;
    bool stop = false;  // also read without the lock, between pieces
};

bool stopping(const Tree& t) { return __atomic_load_n(&t.stop, __ATOMIC_RELAXED); }

// Reads the file's bytes [at, at + length) piece by piece into `piece` and
// gives each to `take`; returns 0, the errno of a failed read (EIO when the
// file ends early), or -1 when the tree was stopped meanwhile.  EINTR is
// retried: breaks are looked for between pieces, never inside a read.
template <class Take>
int read_run(const Tree& t, std::uint64_t at, std::uint64_t length, unsigned char* piece, Take take) {
    while (length > 0) {
        if (stopping(t)) return -1;
        const std::size_t want = length < PIECE ? static_cast<std::size_t>(length) : PIECE;
        const ssize_t got = ::pread(t.fd, piece, want, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno != 0 ? errno : EIO;
        }
        if (got == 0) return EIO;
        if (!take(piece, static_cast<std::size_t>(got))) return -1;
        at += static_cast<std::uint64_t>(got);
        length -= static_cast<std::uint64_t>(got);
    }
    return 0;
}

struct Worker {
    Tree* tree;
    unsigned char* piece;
    pthread_t thread;
};

void* leaf_worker(void* arg) {
    Worker& w = *static_cast<Worker*>(arg);
    Tree& t = *w.tree;
    pthread_mutex_lock(&t.lock);
    for (;;) {
        while (!t.stop && t.next < t.leaves && t.next >= t.folded + t.window) pthread_cond_wait(&t.changed, &t.lock);
        if (t.stop || t.next >= t.leaves) break;
        const std::uint64_t leaf = t.next++;
        pthread_mutex_unlock(&t.lock);

        crypto_hash_sha256_state state;
        crypto_hash_sha256_init(&state);
        const LeafRuns runs = leaf_runs(t.ranges, leaf);
        int error = 0;
        for (int k = 0; k < 2 && error == 0; ++k)
            error = read_run(t, runs.at[k], runs.length[k], w.piece, [&](const unsigned char* data, std::size_t n) {
                crypto_hash_sha256_update(&state, data, n);
                return true;
            });
        unsigned char digest[crypto_hash_sha256_BYTES];
        if (error == 0) crypto_hash_sha256_final(&state, digest);

        pthread_mutex_lock(&t.lock);
        if (error != 0) {
            if (error > 0 && t.error == 0) t.error = error;
            __atomic_store_n(&t.stop, true, __ATOMIC_RELAXED);
            pthread_cond_broadcast(&t.changed);
            break;
        }
        const unsigned slot = static_cast<unsigned>(leaf % t.window);
        std::memcpy(t.slots[slot], digest, sizeof digest);
        t.ready[slot] = 1;
        while (t.folded < t.leaves && t.ready[t.folded % t.window]) {
            const unsigned s = static_cast<unsigned>(t.folded % t.window);
            crypto_hash_sha256_update(&t.top, t.slots[s], crypto_hash_sha256_BYTES);
            t.ready[s] = 0;
            ++t.folded;
        }
        pthread_cond_broadcast(&t.changed);
    }
    pthread_mutex_unlock(&t.lock);
    return nullptr;
}

void stop_tree(Tree& t) {
    pthread_mutex_lock(&t.lock);
    __atomic_store_n(&t.stop, true, __ATOMIC_RELAXED);
    pthread_cond_broadcast(&t.changed);
    pthread_mutex_unlock(&t.lock);
}

unsigned thread_count(std::uint64_t leaves) {
    std::uint64_t n = processors_available();
    if (n > MAX_THREADS) n = MAX_THREADS;
    if (n > leaves) n = leaves;
    return static_cast<unsigned>(n);
}

}  // namespace

EnvelopeHashing hash_envelope(int fd, const CoveredRanges& ranges, unsigned char* digest, unsigned char* blake2b,
                              int* error) {
    *error = 0;
    Tree t;
    t.fd = fd;
    t.ranges = ranges;
    const std::uint64_t covered = covered_length(ranges);
    t.leaves = leaf_count(covered);
    const unsigned threads = thread_count(t.leaves);
    t.window = threads * WINDOW_PER_THREAD;
    pthread_condattr_t cond_attr;
    pthread_condattr_init(&cond_attr);
    pthread_condattr_setclock(&cond_attr, CLOCK_MONOTONIC);
    pthread_cond_init(&t.changed, &cond_attr);
    pthread_condattr_destroy(&cond_attr);
    unsigned char header[ENVELOPE_TREE_HEADER_SIZE];
    crypto_hash_sha256_init(&t.top);
    crypto_hash_sha256_update(&t.top, header, tree_header(covered, header));

    // One block for the slots, the ready marks and every buffer: the main
    // thread's (for BLAKE2b) and one per thread.
    const std::size_t slots_size = static_cast<std::size_t>(t.window) * crypto_hash_sha256_BYTES;
    const std::size_t block_size = slots_size + t.window + (threads + 1) * PIECE;
    unsigned char* block = static_cast<unsigned char*>(std::calloc(1, block_size));
    if (block == nullptr) {
        pthread_cond_destroy(&t.changed);
        *error = ENOMEM;
        return EnvelopeHashing::read_error;
    }
    t.slots = reinterpret_cast<unsigned char(*)[crypto_hash_sha256_BYTES]>(block);
    t.ready = block + slots_size;
    unsigned char* pieces = t.ready + t.window;
    Worker workers[MAX_THREADS];

    // The threads start with every signal blocked, so that a break is
    // recorded by the main thread and seen by its wait below.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    unsigned started = 0;
    for (unsigned i = 0; i < threads; ++i) {
        workers[started] = Worker{&t, pieces + (i + 1) * PIECE, pthread_t{}};
        if (pthread_create(&workers[started].thread, &attr, leaf_worker, &workers[started]) == 0) ++started;
    }
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    bool broken = false;
    int blake_error = 0;
    if (blake2b != nullptr) {
        // BLAKE2b can only be made in order: the main thread makes it
        // while the threads make the leaves, looking for a break between
        // pieces.
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        const auto take = [&](const unsigned char* data, std::size_t n) {
            if (break_is_pending()) {
                broken = true;
                return false;
            }
            crypto_generichash_update(&state, data, n);
            return true;
        };
        blake_error = read_run(t, 0, ranges.first_end, pieces, take);
        if (blake_error == 0)
            blake_error = read_run(t, ranges.second_begin, ranges.second_end - ranges.second_begin, pieces, take);
        if (blake_error == 0) crypto_generichash_final(&state, blake2b, crypto_generichash_BYTES_MAX);
        if (blake_error != 0) stop_tree(t);
    }
    if (started == 0 && !t.stop) {
        // No thread could be started: the leaves are made here.
        workers[0] = Worker{&t, pieces + PIECE, pthread_t{}};
        leaf_worker(&workers[0]);
    }

    pthread_mutex_lock(&t.lock);
    while (!t.stop && t.folded < t.leaves) {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += WAIT_STEP_NS;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_nsec -= 1000000000L;
            ++until.tv_sec;
        }
        pthread_cond_timedwait(&t.changed, &t.lock, &until);
        if (!t.stop && t.folded < t.leaves && break_is_pending()) {
            broken = true;
            __atomic_store_n(&t.stop, true, __ATOMIC_RELAXED);
            pthread_cond_broadcast(&t.changed);
        }
    }
    pthread_mutex_unlock(&t.lock);
    for (unsigned i = 0; i < started; ++i) pthread_join(workers[i].thread, nullptr);
    std::free(block);
    pthread_cond_destroy(&t.changed);

    if (broken) return EnvelopeHashing::broken;
    if (blake_error > 0) *error = blake_error;
    else if (t.error != 0) *error = t.error;
    if (*error != 0 || t.folded < t.leaves) {
        if (*error == 0) *error = EIO;
        return EnvelopeHashing::read_error;
    }
    crypto_hash_sha256_final(&t.top, digest);
    return EnvelopeHashing::done;
}

void check_security_envelope() {
    if (!archive_secured) return;
    const std::int64_t file_size = stream_size(archive_file);
    if (file_size < 0) fatal_error("Can't read file!  Damaged file?");
    const std::uint64_t size = static_cast<std::uint64_t>(file_size);
    const std::uint64_t position = envelope_position;

    unsigned char envelope_bytes[ENVELOPE_MAX_SIZE];
    std::size_t available = 0;
    if (position < size) {
        const std::int64_t got = stream_read_at(archive_file, static_cast<std::int64_t>(position), envelope_bytes,
                                                sizeof envelope_bytes);
        if (got < 0) fatal_error("Can't read file!  Damaged file?");
        available = static_cast<std::size_t>(got);
    }
    unsigned char tail[ENVELOPE_MARK_SIZE];
    std::size_t tail_size = size < sizeof tail ? static_cast<std::size_t>(size) : sizeof tail;
    if (stream_read_at(archive_file, file_size - static_cast<std::int64_t>(tail_size), tail, tail_size) !=
        static_cast<std::int64_t>(tail_size))
        fatal_error("Can't read file!  Damaged file?");

    switch (classify_envelope(position, size, envelope_bytes, available, tail, tail_size)) {
    case EnvelopeClaim::other: return;  // another writer's layout: not ours to judge
    case EnvelopeClaim::missing: refuse("the envelope is missing");
    case EnvelopeClaim::devade: break;
    }

    SecurityEnvelope envelope;
    std::size_t envelope_size = 0;
    const EnvelopeFault fault = parse_envelope(envelope_bytes, available, &envelope, &envelope_size);
    if (fault != EnvelopeFault::none) refuse(envelope_fault_text(fault));

    // No sodium_init: it would only pick faster forms of BLAKE2b, and it
    // seeds libsodium's random source, which a check needs not and which
    // may be missing where a self-extractor runs (an empty root, a sandbox).
    // The portable forms give the same results.
    const bool blake = envelope.is_signed();
    unsigned char digest[crypto_hash_sha256_BYTES];
    unsigned char hash[crypto_generichash_BYTES_MAX];
    int error = 0;
    switch (hash_envelope(archive_file.fd, covered_ranges(position, envelope_size, size), digest,
                          blake ? hash : nullptr, &error)) {
    case EnvelopeHashing::done: break;
    case EnvelopeHashing::broken:
        deliver_pending_break();
        refuse("the check was broken off");
    case EnvelopeHashing::read_error: fatal_error("Security check failed: the file can't be read (%s)", std::strerror(error));
    }
    if (std::memcmp(digest, envelope.digest, sizeof digest) != 0)
        refuse("the file has changed since it was packed");
    if (!blake) return;

    unsigned char global[ENVELOPE_SIGNATURE_SIZE + ENVELOPE_TRUSTED_COMMENT_MAX];
    const std::size_t global_size = global_signature_message(envelope, global);
    if (crypto_sign_verify_detached(envelope.signature, hash, sizeof hash, envelope.public_key) != 0 ||
        crypto_sign_verify_detached(envelope.global_signature, global, global_size, envelope.public_key) != 0)
        refuse("the signature does not match");
    char key_id[17];
    format_key_id(envelope.key_id, key_id);
    con_printf("Signed with key   : %s\n", key_id);
}
