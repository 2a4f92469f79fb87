// The per-user configuration folder of the application:
// $XDG_CONFIG_HOME/<application identifier>, or ~/.config/<identifier> when
// XDG_CONFIG_HOME is unset, empty or not an absolute path (the XDG rule).
// The folder is not created here; whoever writes into it creates it.
//
//   auto dir = platform::app_config_dir();   // "/home/kim/.config/com.brastmoor.tidewrendesktop"
//   if (!dir) log(dir.error().text);
#pragma once

#include <filesystem>
#include <string_view>

#include "lib/result.h"

namespace ornave::platform {

// Folder for `identifier` (settings::kAppIdentifier by default).
Result<std::filesystem::path> app_config_dir();
Result<std::filesystem::path> app_config_dir(std::string_view identifier);

}  // namespace ornave::platform
