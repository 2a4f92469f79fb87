// The program's entry and its start-up sequence.
//
//   int main(int argc, char** argv) { return ornave::host::process_entry(argc, argv); }
//
// Exit codes: 0 when the window is closed, 0 for a second launch (handed over
// to the running instance), 101 for every start-up failure (one line on
// standard error, no window shown).
#pragma once

namespace ornave {
class CommandTable;
}

namespace ornave::host {

// `bind_extra` (benchmarks only) binds more bodies after every module's own.
int process_entry(int argc, char** argv, void (*bind_extra)(CommandTable&) = nullptr);
int native_main();
// Builds the host in its fixed order and runs its event loop; does not
// return while the program runs. Returns the host's exit code.
int run();

}  // namespace ornave::host
