#include "updater/install.h"

#include <cstdlib>

#include "updater/log.h"
#include "updater/package_check.h"
#include "updater/replace.h"
#include "updater/version_floor.h"

namespace ornave::updater {

CommandError install_package(std::string_view package, const PackageAsset& asset, const std::string& version,
                             HostHandle& host, std::string_view public_key, const LocateProgram& locate_program) {
  if (Status checked = check_package(package, asset, public_key); !checked) return checked.error();

  auto exe = locate_program();
  if (!exe) return std::move(exe).error();
  if (Status swapped = replace_executable(*exe, package); !swapped) return swapped.error();

  // Only now: a swap that failed must leave the update offered again.
  write_version_floor(host.config_dir(), version);

  // The new process must be able to take the single-instance claim, so give
  // it up before starting it (and take it back if it does not start).
  host.release_single_instance();
  if (Status started = start_program(*exe); !started) {
    log_line(LogLevel::Warn, "update: restart failed: " + started.error().text);
    // This program goes on running, so it must stay the one instance.
    if (Status kept = host.reclaim_single_instance(); !kept) log_line(LogLevel::Warn, "update: " + kept.error().text);
    return started.error();
  }
  host.exit_process(0);
  std::abort();  // exit_process does not return
}

}  // namespace ornave::updater
