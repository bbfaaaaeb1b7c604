// The standard descriptors 0, 1 and 2 at start-up.
#pragma once

namespace cli {

// Which of them were closed when the program started.
struct ClosedStreams {
    bool input = false;
    bool output = false;
    bool error = false;
};

// Puts /dev/null on each of 0, 1 and 2 that is closed, so that no file the
// program opens later takes one of those numbers: its messages or a listing
// would otherwise go into that file.  Output and error get it read-only, so
// a write to them still fails (EBADF) as it did on the closed descriptor,
// and nothing the user asked for is thrown away in silence.  Call it before
// anything else opens a file.
ClosedStreams reserve_standard_streams();

}  // namespace cli
