/*
 * Passes the command line straight to the host's process entry.
 */
#include "host/run.h"

int main(int argc, char** argv) { return ornave::host::process_entry(argc, argv); }
