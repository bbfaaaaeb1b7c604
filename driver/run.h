// The run: start-up, the pass over the archive and the endings.
#pragma once

int devade_main(int argc, char** argv);
void process_archive();
