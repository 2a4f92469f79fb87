// The version floor: one small file, "installed_version_floor", in the
// per-user configuration folder. It holds the version that the last update
// installed, so that a package whose own compiled-in version lags behind the
// version the manifest announced for it is not offered again.
//
//   std::string installed = installed_version(host.app_version(), host.config_dir());
//   ... after the new executable is in place:
//   write_version_floor(host.config_dir(), manifest.version);
//
// None of these fail towards the caller: a folder that cannot be used falls
// back to the program's own version, a failed write is only logged. Writes go
// through a temporary file and a rename, so a reader never sees half a text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace ornave::updater {

inline constexpr std::string_view kVersionFloorFile = "installed_version_floor";
// A version text is a few dozen bytes; a larger file holds no floor.
inline constexpr std::size_t kMaxFloorBytes = 4096;

// The floor file's path in `config_dir`; creates the folder and its parents.
Result<std::filesystem::path> version_floor_path(const std::filesystem::path& config_dir);

// The trimmed text of the floor file. When the file is missing, unreadable,
// not UTF-8 or blank, `current_version` is written into it and returned.
// Only a regular file (a link to one is followed) of at most kMaxFloorBytes
// is read; anything else in its place (a folder, a pipe, a device, a larger
// file) counts as unreadable and is logged. The read never waits on a writer.
std::string read_version_floor(const std::filesystem::path& config_dir, const std::string& current_version);

// Writes `version` unchanged as the whole content of the floor file.
void write_version_floor(const std::filesystem::path& config_dir, const std::string& version);

// The program's own version when it is newer than the floor, else the floor.
std::string installed_version(const std::string& current_version, const std::filesystem::path& config_dir);

// Writes `content` to `path` through a temporary file beside it, fsync and
// rename. Error: the file system's text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace ornave::updater
