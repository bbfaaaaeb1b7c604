// The Unix metadata extension of the header read last (format/unix_metadata.h
// has its layout).  The header reader hands each extended header here before
// passing over it; the first one that is valid, and agrees with the header it
// follows, is kept for extraction.
#pragma once

#include <cstdint>

#include "format/unix_metadata.h"

extern UnixMetadata current_unix_metadata;
extern bool current_unix_metadata_valid;

// Before the first extended header of a header: nothing is kept.
void forget_unix_metadata();

// Called with the size of one extended header of a file header, read
// already, once the basic header is in CurrentHeader: true when it was read
// here, data and trailer, and offered to each of our extensions (this one
// and the large-size extension) that has none kept yet; false when the
// caller is to pass over it.  The Unix metadata is kept when it is valid and
// agrees with the entry (format/unix_metadata.h).
bool take_extended_header(std::uint16_t size);

// After the last extended header of a file header: a hard link's name is
// read the way the header's own name was (format/stored_names.h).
void settle_unix_metadata();
