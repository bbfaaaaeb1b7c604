// DEVADE's security envelope as the Linux tools meet it: the packing tool
// hashes what it wrote to seal it, and the packing tool's read-back check
// and the reading tool judge a file by it (docs/security-envelope.md).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/minisign_keys.h"
#include "format/security_envelope.h"

namespace cli {

// Reads up to `size` bytes at `at` of the file; returns how many arrived
// (fewer only at its end).  Throws std::runtime_error on a read error.
using ReadAt = std::function<std::size_t(std::uint64_t at, unsigned char* out, std::size_t size)>;

// The digest (the SHA-256 tree of docs/security-envelope.md) and, with
// `signed_too`, the BLAKE2b-512 hash (what minisign signs) of the covered
// bytes.  The tree's leaves are hashed on one thread per core, the BLAKE2b
// hash, which can only be made in order, on one more; `read` is called from
// all of them at once.  A read error on any of them is thrown here.
struct CoveredHashes {
    unsigned char sha256[32] = {};
    unsigned char blake2b[64] = {};
};
CoveredHashes hash_covered(const ReadAt& read, const zuk::format::CoveredRanges& ranges, bool signed_too);

// The digest of `size` bytes in memory, all of them covered.
void tree_digest(const unsigned char* data, std::size_t size, unsigned char* out);

// Feeds the covered bytes, in order, to `sink`.
void copy_covered(const ReadAt& read, const zuk::format::CoveredRanges& ranges,
                  const std::function<void(const unsigned char*, std::size_t)>& sink);

enum class SealVerdict {
    unsealed,    // no envelope is announced
    other,       // another writer's envelope: not judged
    missing,     // announced, but nothing stands at its position
    damaged,     // DEVADE's envelope, but it can't be read
    changed,     // the digest doesn't match the file
    bad_signature,
    digest_ok,   // unsigned, and the digest matches
    signature_ok,
};

struct SealCheck {
    SealVerdict verdict = SealVerdict::unsealed;
    zuk::format::EnvelopeFault fault = zuk::format::EnvelopeFault::none;
    zuk::format::SecurityEnvelope envelope;
    std::size_t envelope_size = 0;
    std::uint64_t position = 0;
    std::uint64_t file_size = 0;
    CoveredHashes hashes;  // of the file as it is, when the envelope could be read

    bool refused() const {
        return verdict == SealVerdict::missing || verdict == SealVerdict::damaged ||
               verdict == SealVerdict::changed || verdict == SealVerdict::bad_signature;
    }
    bool ours() const { return verdict != SealVerdict::unsealed && verdict != SealVerdict::other; }
    zuk::format::CoveredRanges ranges() const {
        return zuk::format::covered_ranges(position, envelope_size, file_size);
    }
};

// Judges the file whose main header has `secured` (flag 0x40) and the
// envelope position `position`.
SealCheck check_seal(bool secured, std::uint64_t position, std::uint64_t file_size, const ReadAt& read);

// Why a refused seal is refused, or what a good one says, for messages.
std::string seal_text(const SealCheck& c);

// Whether a check passed and was signed by this key.
bool signed_by(const SealCheck& c, const PublicKey& key);

}  // namespace cli
