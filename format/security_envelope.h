// DEVADE's security envelope: a record after the archive's end marker that
// seals the whole file, stub included, with a SHA-256 digest and, when the
// packer was given a key, an Ed25519 signature in the form the minisign
// program makes and checks.  The main header announces it with flag 0x40 and
// holds its position (from the first byte of the file) at offset 20.
// docs/security-envelope.md is the layout, for any other implementer too.
//
// The envelope's bytes (N in all, little-endian):
//
//   offset  size  field
//   0       8     leading signature "DEVADESE"
//   8       1     version, 1
//   9       1     kind: 0 digest only, 1 digest and signature
//   10      2     N, the envelope's length
//   12      32    digest: the SHA-256 tree of the covered bytes (below)
//   kind 1 only:
//   44      8     key id, as minisign stores it
//   52      32    Ed25519 public key
//   84      64    signature of the BLAKE2b-512 hash of the covered bytes
//   148     64    global signature of the 64 signature bytes and the trusted comment
//   212     2     T, the trusted comment's length, at most 1024
//   214     T     trusted comment: no NUL, no line end
//   both kinds:
//   N - 12  4     CRC-32 of the N - 12 bytes before it
//   N - 8   8     closing signature "DEVADEND"
//
// N is 56 for kind 0 and 226 + T for kind 1.  The covered bytes are every
// byte of the file outside the envelope, in file order: those before its
// position and those after its end (a writer puts none there).
//
// The digest is a tree of SHA-256, so that every core can hash its own part
// of the file: the covered bytes are cut into leaves of ENVELOPE_LEAF_SIZE
// bytes (the last one shorter; none when nothing is covered), each leaf
// hashed on its own, and the digest is the SHA-256 of the tree header
// (below) followed by the 32-byte digests of the leaves in order.
//
// Everything here is pure: bytes in, fields out.  The hashing and the
// signature check belong to the programs, which bring the cryptography.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuk::format {

constexpr unsigned char ENVELOPE_SIGNATURE[8] = {'D', 'E', 'V', 'A', 'D', 'E', 'S', 'E'};
constexpr unsigned char ENVELOPE_CLOSING[8] = {'D', 'E', 'V', 'A', 'D', 'E', 'N', 'D'};
constexpr std::uint8_t ENVELOPE_VERSION = 1;
constexpr std::uint8_t ENVELOPE_DIGEST_ONLY = 0;
constexpr std::uint8_t ENVELOPE_SIGNED = 1;

constexpr std::size_t ENVELOPE_DIGEST_SIZE = 32;      // SHA-256
constexpr std::size_t ENVELOPE_KEY_ID_SIZE = 8;
constexpr std::size_t ENVELOPE_PUBLIC_KEY_SIZE = 32;  // Ed25519
constexpr std::size_t ENVELOPE_SIGNATURE_SIZE = 64;   // Ed25519
constexpr std::size_t ENVELOPE_TRUSTED_COMMENT_MAX = 1024;
constexpr std::size_t ENVELOPE_TAIL_SIZE = 12;  // CRC-32 and closing signature
constexpr std::size_t ENVELOPE_DIGEST_ONLY_SIZE = 44 + ENVELOPE_TAIL_SIZE;
constexpr std::size_t ENVELOPE_SIGNED_FIXED_SIZE = 214 + ENVELOPE_TAIL_SIZE;
constexpr std::size_t ENVELOPE_MAX_SIZE = ENVELOPE_SIGNED_FIXED_SIZE + ENVELOPE_TRUSTED_COMMENT_MAX;
// The first bytes a reader looks at to tell whose envelope it is.
constexpr std::size_t ENVELOPE_MARK_SIZE = 8;

// The digest's tree: the leaf size, and the header the top hash starts with:
// the domain text (18 bytes, no terminator), then the leaf size and the
// number of covered bytes as little-endian 64-bit numbers.
constexpr std::uint64_t ENVELOPE_LEAF_SIZE = 1u << 20;  // 1 MiB
constexpr char ENVELOPE_TREE_DOMAIN[] = "DEVADE-SHA256-TREE";
constexpr std::size_t ENVELOPE_TREE_DOMAIN_SIZE = sizeof ENVELOPE_TREE_DOMAIN - 1;
constexpr std::size_t ENVELOPE_TREE_HEADER_SIZE = ENVELOPE_TREE_DOMAIN_SIZE + 16;

struct SecurityEnvelope {
    std::uint8_t kind = ENVELOPE_DIGEST_ONLY;
    unsigned char digest[ENVELOPE_DIGEST_SIZE] = {};
    unsigned char key_id[ENVELOPE_KEY_ID_SIZE] = {};
    unsigned char public_key[ENVELOPE_PUBLIC_KEY_SIZE] = {};
    unsigned char signature[ENVELOPE_SIGNATURE_SIZE] = {};
    unsigned char global_signature[ENVELOPE_SIGNATURE_SIZE] = {};
    std::uint16_t trusted_comment_length = 0;
    char trusted_comment[ENVELOPE_TRUSTED_COMMENT_MAX + 1] = {};  // NUL-terminated

    bool is_signed() const { return kind == ENVELOPE_SIGNED; }
};

// The envelope's length for these fields; 0 when they can't be stored (a
// kind other than the two, a trusted comment too long or holding a NUL or a
// line end).
std::size_t envelope_size(const SecurityEnvelope& e);

// Writes the envelope into `out` (room for ENVELOPE_MAX_SIZE bytes) and
// returns its length, or 0 as envelope_size does.
std::size_t encode_envelope(const SecurityEnvelope& e, unsigned char* out);

// What stands where a secured archive's main header says its envelope is.
enum class EnvelopeClaim {
    devade,   // DEVADE's envelope, sound or not: it must be checked
    missing,  // nothing: the position is at or past the end of the file
    other,    // another writer's layout: left alone
};

// `at_position` holds the first bytes at the envelope's position (up to
// ENVELOPE_MARK_SIZE; fewer when the file ends sooner), `file_tail` the
// file's last bytes (as many).  The envelope is DEVADE's when either its
// leading signature stands at the position or its closing signature ends the
// file, so that one damaged byte can't make it pass for another layout.
EnvelopeClaim classify_envelope(std::uint64_t position, std::uint64_t file_size, const unsigned char* at_position,
                                std::size_t at_position_size, const unsigned char* file_tail,
                                std::size_t file_tail_size);

enum class EnvelopeFault {
    none,
    truncated,     // the file ends inside the envelope
    bad_mark,      // the leading or the closing signature is not DEVADE's
    version,       // a later version, which this reader can't check
    bad_layout,    // a kind, a length or a trusted comment that can't be
    bad_crc,       // the envelope's own CRC-32 doesn't match
};

// Reads the envelope from the `available` bytes at its position.  On
// EnvelopeFault::none `out` is filled and `*size` holds N.
EnvelopeFault parse_envelope(const unsigned char* data, std::size_t available, SecurityEnvelope* out,
                             std::size_t* size);

const char* envelope_fault_text(EnvelopeFault f);

// The two runs of covered bytes of a file of `file_size` bytes whose
// envelope of `size` bytes stands at `position`: [0, position) and
// [position + size, file_size).
struct CoveredRanges {
    std::uint64_t first_end;
    std::uint64_t second_begin;
    std::uint64_t second_end;
};
CoveredRanges covered_ranges(std::uint64_t position, std::size_t size, std::uint64_t file_size);

// The number of covered bytes, and of the tree's leaves over them.
std::uint64_t covered_length(const CoveredRanges& r);
std::uint64_t leaf_count(std::uint64_t covered);

// Where the covered bytes [begin, end) of one leaf stand in the file: one
// run, or two when the leaf spans the envelope (bytes appended after it).
struct LeafRuns {
    std::uint64_t at[2];
    std::uint64_t length[2];
};
LeafRuns leaf_runs(const CoveredRanges& r, std::uint64_t leaf);

// Writes the tree header for `covered` bytes into `out` (room for
// ENVELOPE_TREE_HEADER_SIZE) and returns its length.
std::size_t tree_header(std::uint64_t covered, unsigned char* out);

// What the global signature signs: the 64 signature bytes and the trusted
// comment, written into `out` (room for 64 + ENVELOPE_TRUSTED_COMMENT_MAX);
// returns the length.
std::size_t global_signature_message(const SecurityEnvelope& e, unsigned char* out);

// The key id as minisign prints it: the 8 bytes read as a little-endian
// number, 16 upper-case hex digits, into `out` (room for 17).
void format_key_id(const unsigned char* key_id, char* out);

}  // namespace zuk::format
