// The fast path of the decoder core (format/fast_path.cpp) on the module's
// input, as steps.  The module decodes whole entries (decode_entry); the
// tests take these steps one at a time.
#pragma once

#include "format/decoder.h"

// Builds the fast path's tables from the code tables of the block just read.
void make_fast_tables();

// Decodes symbols of the current block for as long as no edge is near; see
// DecoderCore::decode_fast.  False when it decoded nothing.
bool decode_fast();

using zuk::format::processor_has_bmi2;
