// The module's names for the fast path of the decoder core
// (format/fast_path.cpp).
#pragma once

#include "format/decoder.h"

// Builds the fast path's tables from the code tables of the block just read.
void make_fast_tables();

// Decodes symbols of the current block for as long as no edge is near; see
// DecoderCore::decode_fast.  False when it decoded nothing.
bool decode_fast();

// Whether decode_fast runs the loops built for processors with BMI2: set at
// start-up from what the processor has; the tests run both builds.
extern bool& fast_loops_use_bmi2;

using zuk::format::processor_has_bmi2;
