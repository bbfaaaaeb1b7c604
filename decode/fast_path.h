// The fast path of the window decoder: the same symbols, bytes and stream
// position as the plain path, for the long stretches between the edges.
#pragma once

// Builds the fast path's tables from the code tables of the block just read;
// called after every block header.
void make_fast_tables();

// Decodes symbols of the current block for as long as no edge is near (the
// end of the stream's buffer or of the entry's bytes, of the window, of the
// block or of the entry) and no symbol needs the plain path's report, and
// leaves the bit input, the window and every count exactly as the plain path
// would.  False when it decoded nothing.  For entries that are not garbled,
// with the fast tables of the current block.
bool decode_fast();

// Whether decode_fast runs the loops built for processors with BMI2: set at
// start-up from what the processor has; the tests run both builds.
extern bool fast_loops_use_bmi2;

// Whether this processor can run them.
bool processor_has_bmi2();
