// Decoding ahead: while the main thread handles one entry (its questions,
// messages and writing), worker threads decode the compressed entries that
// follow it into memory, each with a decoder of its own, reading the
// archive with pread at their own offsets.  The main thread, reaching an
// entry a worker has decoded cleanly, hands those bytes to the output sink
// in the blocks, with the progress reports, that its own decoder would have
// made, and moves its stream over the entry's data; so the console, the
// files and the order of events are those of a run on one thread.
//
// Only entries that are compressed and not garbled are decoded ahead: those
// of at most READ_AHEAD_ENTRY_LIMIT bytes each way whole, into memory; a
// larger one streams through a ring that holds up to 3/8 of
// READ_AHEAD_MEMORY (48 MiB), handed to the main thread a MiB at a time:
// one that fits decodes to its end while the main thread writes those
// before it, and a larger one runs ahead of the main thread by that much.
// At most READ_AHEAD_MEMORY bytes in all, whatever the archive's size.  A result that is not clean (a match that reaches before the
// entry's own start, data that runs out, bad data, bytes past the entry's
// size) is dropped, and the entry is decoded by the main thread as always,
// from its start, the sink not given again what it got from the worker.
// Results the run passes over unused are dropped too.
//
// DEVADE_THREADS in the environment sets the number of threads in all
// (1: the main thread alone; at most READ_AHEAD_MAX_THREADS); by default it
// is the number of processors the program may run on, at most
// READ_AHEAD_DEFAULT_THREADS: the main thread's writing is what the run
// waits for, and more workers only add to the kernel's work for every
// system call of the process.
#pragma once

#include <cstdint>

constexpr std::int64_t READ_AHEAD_ENTRY_LIMIT = std::int64_t{4} << 20;
constexpr std::int64_t READ_AHEAD_MEMORY = std::int64_t{128} << 20;
constexpr unsigned READ_AHEAD_MAX_THREADS = 16;
constexpr unsigned READ_AHEAD_DEFAULT_THREADS = 4;

// Starts the workers on the entries from the stream's position on (the
// first file header); nothing when there is one thread only.
void start_read_ahead();

// Stops and joins the workers and frees what they hold.
void stop_read_ahead();

// For the entry `CurrentHeader` describes, its data at the stream's
// position: true when a worker had decoded it and its bytes went through
// the output sink as the decoding would have given them, `intact` saying
// whether its data held out, the stream moved over the data as the
// decoding moves it.  Should the stream run short meanwhile (the archive
// cut while the run goes on), the module's decoder takes over where it
// did, as it would have met the cut itself.  False with nothing done: the
// caller decodes the entry.
bool take_decoded_ahead(bool* intact);
