// The envelope is read with positioned reads beside the archive stream, so
// the stream's buffer and position stay as the header reader left them.
// Both hashes (SHA-256 for the digest, BLAKE2b-512 for the signature, which
// signs that hash as minisign does) are fed from one pass over the file.
#include "archive/envelope_check.h"

#include <sodium.h>

#include <cstring>

#include "archive/archive_file.h"
#include "archive/header.h"
#include "state/run_state.h"
#include "zuk/format/result_text.h"
#include "zuk/format/security_envelope.h"
#include "platform/console.h"

namespace {

using namespace zuk::format;

constexpr std::size_t HASH_PIECE = 32 * 1024;

[[noreturn]] void refuse(const char* reason) { fatal_error("Security check failed: %s", reason); }

struct Hashes {
    crypto_hash_sha256_state sha256;
    crypto_generichash_state blake2b;
};

// Feeds the bytes [from, to) of the own file into both hashes.
void hash_range(Hashes& h, std::int64_t from, std::int64_t to, bool blake, unsigned char* piece) {
    while (from < to) {
        const std::size_t want = static_cast<std::size_t>(to - from < static_cast<std::int64_t>(HASH_PIECE)
                                                              ? to - from
                                                              : static_cast<std::int64_t>(HASH_PIECE));
        const std::int64_t got = stream_read_at(archive_file, from, piece, want);
        if (got <= 0) fatal_error("Can't read file!  Damaged file?");
        crypto_hash_sha256_update(&h.sha256, piece, static_cast<unsigned long long>(got));
        if (blake) crypto_generichash_update(&h.blake2b, piece, static_cast<unsigned long long>(got));
        from += got;
    }
}

}  // namespace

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
    Hashes h;
    crypto_hash_sha256_init(&h.sha256);
    crypto_generichash_init(&h.blake2b, nullptr, 0, crypto_generichash_BYTES_MAX);
    const bool blake = envelope.is_signed();
    unsigned char piece[HASH_PIECE];
    const CoveredRanges r = covered_ranges(position, envelope_size, size);
    hash_range(h, 0, static_cast<std::int64_t>(r.first_end), blake, piece);
    hash_range(h, static_cast<std::int64_t>(r.second_begin), static_cast<std::int64_t>(r.second_end), blake, piece);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&h.sha256, digest);
    if (std::memcmp(digest, envelope.digest, sizeof digest) != 0)
        refuse("the file has changed since it was packed");
    if (!blake) return;

    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&h.blake2b, hash, sizeof hash);
    unsigned char global[ENVELOPE_SIGNATURE_SIZE + ENVELOPE_TRUSTED_COMMENT_MAX];
    const std::size_t global_size = global_signature_message(envelope, global);
    if (crypto_sign_verify_detached(envelope.signature, hash, sizeof hash, envelope.public_key) != 0 ||
        crypto_sign_verify_detached(envelope.global_signature, global, global_size, envelope.public_key) != 0)
        refuse("the signature does not match");
    char key_id[17];
    format_key_id(envelope.key_id, key_id);
    con_printf("Signed with key   : %s\n", key_id);
}
