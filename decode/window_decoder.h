// The module's sliding-window decoder: the core's (format/internal/decoder_core.h)
// on the current entry, with its results mapped to the module's endings.
#pragma once

#include "zuk/format/decoder.h"

// Decodes the current entry's data to the output sink.  False when the
// stream needed bits past the entry's data: it is damaged, and decoding
// stopped before the symbol that needed them.  Bad data ends the run with
// "Bad file data" (after five seconds for a garbled entry), a failed write
// with "Can't write file!  Disk full?", a break with the break ending.
bool decode_entry();

// What stopped the decoding, as the module ends on it: bad data, a failed
// write and a break end the run as above; done and data that ran out
// return.
void end_on(zuk::format::DecodeResult result);
