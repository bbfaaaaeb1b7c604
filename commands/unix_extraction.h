// Extraction of an entry that carries valid Unix metadata: its permission
// bits and exact time given to the output file, a symbolic or hard link made
// in place of a file, directories finished at the end of the run.
#pragma once

struct OutputFile;

// Whether the entry just read is to become a link rather than a file.
bool entry_is_unix_link();

// The output of a link entry at `path` (its first `start` characters the
// start directory): the link, made under a hidden name, to be finished like
// a file.  nullptr when it can't be made: for a hard link, also when this
// run did not extract the file it names.
OutputFile* open_unix_link(const char* path, unsigned start);

// The mode a regular file is made with: its permission bits to apply when
// the entry has valid metadata, else 0666.
unsigned unix_creation_mode();

// Gives an output about to be written the entry's exact time and, for a
// file, its permission bits; nothing without valid metadata.
void describe_unix_output(OutputFile* f);

// After an entry was extracted to `path`: a file that later entries link to
// is remembered, and so is a directory for the end of the run.
void note_unix_entry(const char* path, unsigned start);

// A directory this run has just made at `path`: an entry's bits and time go
// only to such directories, never to one that was there before.
void note_made_directory(const char* path, unsigned start);

// At the end of an extraction run: the permission bits and times of the
// directories extracted, each after everything below it, so that nothing
// written into a directory afterwards changes its time, and a directory
// without write or search permission has received its contents before.
void finish_unix_directories();

// Forgets the run's directories (made and to finish) and linked files.
void reset_unix_extraction();
