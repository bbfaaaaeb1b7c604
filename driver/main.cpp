/*
 * Passes the command line to `devade_main` and returns its result as exit code.
 */
#include "driver/run.h"

int main(int argc, char** argv) { return devade_main(argc, argv); }
