// The check of DEVADE's security envelope (docs/security-envelope.md), run
// once after the main header is read and before any entry is touched.
#pragma once

#include <cstdint>

#include "format/security_envelope.h"

// For an archive whose main header announces an envelope at
// `envelope_position` that is DEVADE's: reads it, hashes every byte of the
// program's own file outside it and, when it is signed, checks the signature
// with the public key it carries.  Any mismatch ends the run through
// `fatal_error`; a signed archive that passes has its key id printed.  An
// archive without the flag, or with another writer's envelope, is passed
// over without a word.  The position of `archive_file` is left as it was.
void check_security_envelope();

enum class EnvelopeHashing {
    done,
    read_error,  // a read failed or the file ended early; `*error` is its errno
    broken,      // a console break is pending; the threads are stopped
};

// The digest of the covered bytes `ranges` of the file open on `fd` (the
// SHA-256 tree, its leaves hashed on one thread per core, each reading its
// own with pread) and, when `blake2b` is given, their BLAKE2b-512 hash (made
// in order on the calling thread meanwhile).  Returns only once every thread
// it started has ended, so that the caller may end the run.
EnvelopeHashing hash_envelope(int fd, const zuk::format::CoveredRanges& ranges, unsigned char* digest,
                              unsigned char* blake2b, int* error);
