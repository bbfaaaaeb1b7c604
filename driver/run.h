// The run: start-up, the pass over the archive and the endings.
#pragma once

constexpr unsigned INSTALL_DIR_SIZE = 510;  // read_line size for the typed directory

int devade_main(int argc, char** argv);
void process_archive();
