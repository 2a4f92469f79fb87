// The end of an installation, once the package is downloaded: checks, the
// swap of the running executable, the version floor, the restart.
//
//   CommandError why = install_package(body, asset, manifest.version, host, public_key);
//   // returns only on failure; on success the process has ended with exit code 0
//
// The floor is raised only after the new executable is in place: a failed
// swap leaves the update offered again.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/host_handle.h"
#include "lib/result.h"
#include "updater/manifest.h"
#include "updater/replace.h"

namespace ornave::updater {

// `locate_program` finds the executable to replace: the running one, except
// in tests.
using LocateProgram = std::function<Result<std::filesystem::path>()>;
CommandError install_package(std::string_view package, const PackageAsset& asset, const std::string& version,
                             HostHandle& host, std::string_view public_key,
                             const LocateProgram& locate_program = running_executable_path);

}  // namespace ornave::updater
