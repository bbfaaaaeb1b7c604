// Questions to the user.
#pragma once

// 1 for Yes, 0 for No; Quit ends the program with exit code 1.
int ask_yes_no_quit();

// Reads one line of standard input into `buffer` (at most size - 1
// characters kept, the rest of the line dropped); returns the count stored.
// Input that has already ended, so that no line at all can be read, ends the
// run with a message and exit code 1.
unsigned read_line(char* buffer, unsigned size);
