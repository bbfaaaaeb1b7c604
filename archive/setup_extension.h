// The setup command extension of the main header (zuk/format/setup_command.h
// has its layout).  The header reader hands each extended header of the
// main header here before passing over it; the first valid one is kept.
#pragma once

#include <cstdint>

#include "zuk/format/setup_command.h"

extern SetupCommand current_setup;
extern bool current_setup_valid;

// Before the first extended header of the main header: nothing is kept.
void forget_setup_command();

// Called with the size of one extended header of the main header, read
// already: true when it was read here, data and trailer; false when the
// caller is to pass over it.
bool take_setup_command(std::uint16_t size);
