// Extraction of an entry that carries valid Unix metadata: after the usual
// steps, the permission bits and the exact time; a symbolic or hard link made
// instead of a file; directories finished at the end of the run.
#pragma once

// Whether the entry just read is to become a link rather than a file.
bool entry_is_unix_link();

// Takes the place of opening the output file for a link entry: the link is
// made under a hidden name beside `path`, which is recorded as the output
// name so that an early ending removes it.  False when the link can't be
// made: for a hard link, also when this run did not extract the file it
// names.
bool prepare_unix_link(const char* path);

// After the entry's data and its DOS stamp and attributes: a link takes its
// name, a file gets its permission bits and exact time, a directory is kept
// for the end.  False when a link could not take its name (said and counted
// as for a file that can't be written).  `from`: the length of the target
// directory's part of `path`.
bool finish_unix_entry(const char* path, unsigned from);

// At the end of an extraction run: the permission bits and times of the
// directories extracted, deepest first, so that nothing written into a
// directory afterwards changes its time, and a directory without write
// permission has received its contents before.
void finish_unix_directories();

// Forgets the run's directories and linked files.
void reset_unix_extraction();
