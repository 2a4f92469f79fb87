/*
 * Builds the per-user configuration path from the environment: app_config_dir takes
 * XDG_CONFIG_HOME as the base, else .config under home_dir(). Candidates go through
 * absolute_or_empty, so an empty path is the one sign for "not usable" and sends the search to the
 * next source.
 */
#include "platform/config_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "config/settings.h"

namespace ornave::platform {
namespace {

std::filesystem::path absolute_or_empty(const char* value) {
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path p(value);
  return p.is_absolute() ? p : std::filesystem::path{};
}

// $HOME, else the password database's home of this user.
std::filesystem::path home_dir() {
  if (auto home = absolute_or_empty(std::getenv("HOME")); !home.empty()) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  // getpwuid_r puts the strings pw points to in this buffer, so pw_dir is copied into a path
  // before the buffer goes.
  std::string buf(16384, '\0');
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return absolute_or_empty(found->pw_dir);
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> app_config_dir(std::string_view identifier) {
  std::filesystem::path base = absolute_or_empty(std::getenv("XDG_CONFIG_HOME"));
  if (base.empty()) {
    const std::filesystem::path home = home_dir();
    if (home.empty()) return fail("no home folder for this user (HOME unset)");
    base = home / ".config";
  }
  return base / std::string(identifier);
}

Result<std::filesystem::path> app_config_dir() { return app_config_dir(settings::kAppIdentifier); }

}  // namespace ornave::platform
