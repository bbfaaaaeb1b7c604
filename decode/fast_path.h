// The fast path of the decoder core (format/fast_path.cpp) on the module's
// input, as a step.  The module decodes whole entries (decode_entry); the
// tests take this step alone.
#pragma once

#include "format/decoder.h"

// Decodes symbols of the current block for as long as no edge is near; see
// DecoderCore::decode_fast.  False when it decoded nothing.
bool decode_fast();

using zuk::format::processor_has_bmi2;
