/*
 * Hashes a file around its security envelope and judges the file by what the envelope says.
 * check_seal finds and parses the envelope first, because its size decides which bytes are
 * covered, then calls hash_covered and compares digest and signatures. hash_covered shares the
 * tree's leaves among threads and runs the sequential BLAKE2b hash beside them, so the reader
 * passed in must bear concurrent calls. tree_digest sends a memory buffer through the same path.
 */
#include "cli/security_check.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "zuk/format/result_text.h"

namespace cli {

using namespace zuk::format;

namespace {

// Each reader's buffer: small enough to stay in its core's cache and to keep
// the check's memory at some 64 KiB per thread whatever the file's size
// (one pread per piece costs little beside hashing it).
constexpr std::size_t PIECE = 64 * 1024;

// Short reads are fine, as the loop goes on from where the data stopped. `piece` must hold PIECE
// bytes, and an empty range reads nothing.
void read_range(const ReadAt& read, std::uint64_t from, std::uint64_t to, std::vector<unsigned char>& piece,
                const std::function<void(const unsigned char*, std::size_t)>& sink) {
    while (from < to) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, PIECE));
        const std::size_t got = read(from, piece.data(), want);
        // Without this, a file that shrank during the check would keep the loop running for good.
        if (got == 0) throw std::runtime_error("the file ended while it was read");
        sink(piece.data(), got);
        from += got;
    }
}

}  // namespace

// Whatever lies between first_end and second_begin is skipped, which is how the envelope stays out
// of its own hash.
void copy_covered(const ReadAt& read, const CoveredRanges& ranges,
                  const std::function<void(const unsigned char*, std::size_t)>& sink) {
    std::vector<unsigned char> piece(PIECE);
    read_range(read, 0, ranges.first_end, piece, sink);
    read_range(read, ranges.second_begin, ranges.second_end, piece, sink);
}

CoveredHashes hash_covered(const ReadAt& read, const CoveredRanges& ranges, bool signed_too) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium can't be set up");
    const std::uint64_t covered = covered_length(ranges);
    const std::uint64_t leaves = leaf_count(covered);
    // One 32-byte slot per leaf, allocated up front: leaf 3 writes bytes 96 to 127. Threads
    // therefore never touch the same bytes and need no lock, and the order in which leaves finish
    // doesn't matter.
    std::vector<unsigned char> digests(static_cast<std::size_t>(leaves) * crypto_hash_sha256_BYTES);
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex fault_lock;
    std::exception_ptr fault;
    // Keeps the first exception and drops later ones. It is stored before `stop` is set, so the
    // "stopped" that blake_worker throws on seeing the flag can't take the place of the real
    // cause.
    const auto fail = [&] {
        const std::lock_guard<std::mutex> hold(fault_lock);
        if (!fault) fault = std::current_exception();
        stop = true;
    };
    const auto leaf_worker = [&] {
        try {
            std::vector<unsigned char> piece(PIECE);
            for (;;) {
                if (stop) return;
                // The atomic increment gives each leaf to one thread. The counter may run past
                // `leaves`, which just ends the workers.
                const std::uint64_t i = next++;
                if (i >= leaves) return;
                crypto_hash_sha256_state leaf;
                crypto_hash_sha256_init(&leaf);
                const LeafRuns runs = leaf_runs(ranges, i);
                // A leaf is counted in covered bytes, so it can lie on both sides of the gap and
                // then needs two runs; an unused run has length 0.
                for (int k = 0; k < 2; ++k)
                    read_range(read, runs.at[k], runs.at[k] + runs.length[k], piece,
                               [&](const unsigned char* data, std::size_t n) {
                                   crypto_hash_sha256_update(&leaf, data, n);
                               });
                crypto_hash_sha256_final(&leaf, &digests[static_cast<std::size_t>(i) * crypto_hash_sha256_BYTES]);
            }
        } catch (...) {
            fail();
        }
    };
    CoveredHashes h;
    const auto blake_worker = [&] {
        try {
            crypto_generichash_state blake;
            crypto_generichash_init(&blake, nullptr, 0, crypto_generichash_BYTES_MAX);
            copy_covered(read, ranges, [&](const unsigned char* data, std::size_t n) {
                // Throwing from the sink is the way out of copy_covered, which has no stop flag of
                // its own.
                if (stop) throw std::runtime_error("stopped");
                crypto_generichash_update(&blake, data, n);
            });
            crypto_generichash_final(&blake, h.blake2b, sizeof h.blake2b);
        } catch (...) {
            fail();
        }
    };
    {
        // hardware_concurrency may return 0 when the number isn't known.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned count = static_cast<unsigned>(std::min<std::uint64_t>(cores, leaves));
        std::vector<std::thread> threads;
        threads.reserve(count + 1);
        if (signed_too) threads.emplace_back(blake_worker);
        for (unsigned t = 0; t < count; ++t) threads.emplace_back(leaf_worker);
        // The workers use this function's locals by reference, so all must have ended before it
        // returns or throws. After the joins, `fault` and the digests can be read without the
        // lock.
        for (std::thread& t : threads) t.join();
    }
    if (fault) std::rethrow_exception(fault);

    unsigned char header[ENVELOPE_TREE_HEADER_SIZE];
    crypto_hash_sha256_state top;
    crypto_hash_sha256_init(&top);
    // The top hash takes a header made from the covered length, then the leaf digests in file
    // order, whichever thread made them.
    crypto_hash_sha256_update(&top, header, tree_header(covered, header));
    crypto_hash_sha256_update(&top, digests.data(), digests.size());
    crypto_hash_sha256_final(&top, h.sha256);
    return h;
}

void tree_digest(const unsigned char* data, std::size_t size, unsigned char* out) {
    const ReadAt read = [data, size](std::uint64_t at, unsigned char* to, std::size_t n) -> std::size_t {
        if (at >= size) return 0;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - at));
        std::memcpy(to, data + at, n);
        return n;
    };
    // An envelope of length 0 at the very end leaves all `size` bytes covered. `out` must have
    // room for 32 bytes.
    const CoveredHashes h = hash_covered(read, covered_ranges(size, 0, size), false);
    std::memcpy(out, h.sha256, sizeof h.sha256);
}

// Goes from cheap tests to costly ones and returns at the first that settles the verdict, so the
// file is hashed only when its envelope could be parsed.
SealCheck check_seal(bool secured, std::uint64_t position, std::uint64_t file_size, const ReadAt& read) {
    SealCheck c;
    c.position = position;
    c.file_size = file_size;
    if (!secured) return c;
    std::vector<unsigned char> bytes(ENVELOPE_MAX_SIZE);
    std::size_t available = position < file_size ? read(position, bytes.data(), bytes.size()) : 0;
    unsigned char tail[ENVELOPE_MARK_SIZE];
    // Limited by the file's size, or the subtraction below would wrap around for a file shorter
    // than the mark.
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, sizeof tail));
    if (read(file_size - tail_size, tail, tail_size) != tail_size)
        throw std::runtime_error("the file ended while it was read");
    switch (classify_envelope(position, file_size, bytes.data(), available, tail, tail_size)) {
    case EnvelopeClaim::other: c.verdict = SealVerdict::other; return c;
    case EnvelopeClaim::missing: c.verdict = SealVerdict::missing; return c;
    case EnvelopeClaim::devade: break;
    }
    // Also sets envelope_size, which c.ranges() needs below; before this call the ranges would
    // leave nothing out.
    c.fault = parse_envelope(bytes.data(), available, &c.envelope, &c.envelope_size);
    if (c.fault != EnvelopeFault::none) {
        c.verdict = SealVerdict::damaged;
        return c;
    }
    c.hashes = hash_covered(read, c.ranges(), c.envelope.is_signed());
    // Compared before any signature, so an altered file is reported as changed, not as badly
    // signed.
    if (std::memcmp(c.hashes.sha256, c.envelope.digest, sizeof c.hashes.sha256) != 0) {
        c.verdict = SealVerdict::changed;
        return c;
    }
    if (!c.envelope.is_signed()) {
        c.verdict = SealVerdict::digest_ok;
        return c;
    }
    unsigned char global[ENVELOPE_SIGNATURE_SIZE + ENVELOPE_TRUSTED_COMMENT_MAX];
    // Both signatures must hold: one over the file's BLAKE2b hash, one over the message that
    // covers the trusted comment. The key comes from the envelope itself, so signature_ok proves
    // that file and envelope agree, not who signed; signed_by answers that.
    const std::size_t global_size = global_signature_message(c.envelope, global);
    const bool good =
        crypto_sign_verify_detached(c.envelope.signature, c.hashes.blake2b, sizeof c.hashes.blake2b,
                                    c.envelope.public_key) == 0 &&
        crypto_sign_verify_detached(c.envelope.global_signature, global, global_size, c.envelope.public_key) == 0;
    c.verdict = good ? SealVerdict::signature_ok : SealVerdict::bad_signature;
    return c;
}

std::string seal_text(const SealCheck& c) {
    switch (c.verdict) {
    case SealVerdict::unsealed: return "no security envelope";
    case SealVerdict::other: return "a security envelope of another layout, not checked";
    case SealVerdict::missing: return "security check failed: the envelope is missing";
    case SealVerdict::damaged: return std::string("security check failed: ") + envelope_fault_text(c.fault);
    case SealVerdict::changed: return "security check failed: the file has changed since it was packed";
    case SealVerdict::bad_signature: return "security check failed: the signature does not match";
    case SealVerdict::digest_ok: return "digest OK, not signed";
    case SealVerdict::signature_ok: return "digest OK, signed with key " + key_id_text(c.envelope.key_id);
    }
    return "";
}

// The verdict is tested first, since the envelope's fields mean something here only after a full
// check. Id and public key must both be equal, because an id alone is just a label.
bool signed_by(const SealCheck& c, const PublicKey& key) {
    return c.verdict == SealVerdict::signature_ok &&
           std::memcmp(c.envelope.key_id, key.key_id, sizeof key.key_id) == 0 &&
           std::memcmp(c.envelope.public_key, key.key, sizeof key.key) == 0;
}

}  // namespace cli
