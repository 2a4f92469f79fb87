// The end of the process, whichever way it comes: the window's close, the
// update's restart, SIGTERM, SIGINT or SIGHUP. Each ends it the same way:
// every temporary file under way is removed (lib/temp_files.h), output is
// flushed, and the process exits at once, unwinding nothing and waiting for
// no thread (a task still waiting on the network, or the recorder's thread,
// must not hold the exit).
//
//   take_over_process_end(config_dir);   // at start, before any temporary is made
//   ...
//   end_process(code);                   // does not return
#pragma once

#include <filesystem>

namespace ornave::host {

// This process's record of temporaries under way kept in `config_dir` (what
// crashed runs left is removed now), and SIGTERM, SIGINT and SIGHUP taken on the
// default main context, where each ends the process with 128 + its number.
void take_over_process_end(const std::filesystem::path& config_dir);

[[noreturn]] void end_process(int code);

}  // namespace ornave::host
