// Output files of extraction.  Binary files are written byte for byte; text
// files turn every line feed into carriage return + line feed, as the DOS
// runtime's text mode does.  A write error that only shows when the file is
// flushed or closed is reported by `close_output`, so that no file is called
// complete that did not reach the disk.
#pragma once

#include <cstddef>

struct OutputFile;

enum class OutputMode { binary, text };

// `dos_path` uses "\\" as separator; it becomes "/" on the way to the host.
// Returns nullptr when the file can't be created.
OutputFile* open_output(const char* dos_path, OutputMode mode);

// Puts one character; false on failure.
bool output_put_char(OutputFile* f, unsigned char c);

// Writes a block; returns the number of bytes written.
std::size_t output_write(OutputFile* f, const void* data, std::size_t n);

// Writes out everything buffered and closes the host file, keeping the handle
// for `close_output`; false when any write failed or the close failed.  Done
// once the data is complete and before it is judged, so that an error that
// shows only now still keeps the file from being called complete.
bool finish_output(OutputFile* f);

// Finishes the file if that has not been done and frees the handle; false
// when any write failed or the close failed.  The handle is gone afterwards
// either way.
bool close_output(OutputFile* f);
