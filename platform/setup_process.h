// What an installer run needs of the host: a private work directory where a
// program may be run, starting the setup program and waiting for it while
// breaks are passed on to it, and removing a tree that was extracted.
#pragma once

// Makes a new private directory (mode 0700) in the first of these places
// whose file system lets programs run (not mounted noexec): $TMPDIR or
// /tmp, the directory `beside` (that of the self-extractor), then
// $HOME/.cache.  Fills `path` (room for `size` bytes) with its absolute
// name, and `passed_over` with the first place that was mounted noexec
// ("" when none was).  False when none could be made.
bool make_work_directory(const char* beside, char* path, unsigned size, char* passed_over, unsigned passed_size);

// Removes `path` and everything below it.  The walk goes through directory
// descriptors with O_NOFOLLOW: a symbolic link is removed, never followed,
// so nothing outside the tree is touched even if the tree changes during
// the walk.  Directories the owner may not read or write get mode 0700
// first.  False when something could not be removed.
bool remove_tree(const char* path);

// Starts `program` (a path, taken as it is: no shell, no PATH search) with
// `argv` and `envp` in the directory `dir`, and waits for it.  A break
// (SIGINT, SIGTERM, SIGHUP) that reaches the module meanwhile is passed on
// to the program, unless the terminal sent it to the program already, and
// the wait goes on.  Returns the program's exit status, 128 + n when signal n
// ended it; -1 when it could not be started, with `start_error` the errno.
int run_and_wait(const char* program, const char* dir, char* const* argv, char* const* envp, int* start_error);
