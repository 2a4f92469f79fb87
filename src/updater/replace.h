// Putting a verified package in place of the running executable and starting
// it (POSIX). The new file is written beside the program, so the final step is
// one rename() within a folder: at every moment the path holds either the old
// or the new program, never a partial one.
//
//   auto exe = running_executable_path();           // target of /proc/self/exe
//   Status s = replace_executable(*exe, package);   // write, fsync, mode, rename, fsync folder
//   Status started = start_program(*exe);            // no arguments, not waited for
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace ornave::updater {

Result<std::filesystem::path> running_executable_path();

// "tidewren-update-<pid>", the temporary file in the program's folder.
std::string update_temp_name(long pid);

// Writes `package` to the temporary file beside `exe`, flushes it to disk,
// gives it the mode of `exe`, renames it over `exe` and flushes the folder.
// On failure the error is the system's text and `exe` is unchanged; the
// temporary file is removed.
Status replace_executable(const std::filesystem::path& exe, std::string_view package);

// Starts `exe` as a new process with no arguments (only its own path as argv[0]),
// default signal handling and only the standard descriptors; does not wait.
Status start_program(const std::filesystem::path& exe);

}  // namespace ornave::updater
