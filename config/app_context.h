// AppContext: everything compiled into the program that the host needs before
// it opens its window. Built once by build_app_context() on the start-up
// thread `app_context_thread`; read-only afterwards.
//
//   AppContext ctx = build_app_context(embedded_assets());
//   ctx.window.width;                       // 1040
//   served_csp(ctx.security, ctx.csp_hashes, "/index.html");
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.h"
#include "config/capabilities.h"
#include "config/security_policy.h"
#include "lib/result.h"

namespace ornave {

struct AppSettings {
  std::string_view identifier;    // keys the single-instance guard and the config folder
  std::string_view product_name;  // initial window title
  std::string_view version;       // the app|version answer
  std::string_view dev_server_url = "http://localhost:5173/";
  std::string_view frontend_dir = "../dist";
  bool global_script_object = false;  // the page reaches the host through its bundle only
};

struct WindowSettings {
  std::string_view label = "main";
  std::string_view url = "index.html";  // relative to the own-page origin
  std::string_view title;
  int width = 1040;  // logical pixels
  int height = 720;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool host_handles_file_drops = true;  // a drop reaches no page handler and does nothing
  bool zoom_hotkeys = false;
  bool incognito = false;  // website data persists between runs
};

struct PackageMetadata {
  std::string_view name;
  struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
  } version;
  std::string_view authors = "you";
  std::string_view description = "The ORNAVE workspace on the desktop";
  std::string_view package_name = "app";
};

// 32 x 32 RGBA, 8 bits a channel, rows top to bottom.
struct WindowIcon {
  static constexpr int kSize = 32;
  std::array<std::uint8_t, kSize * kSize * 4> rgba{};
};

struct AppContext {
  AppSettings settings;
  WindowSettings window;
  SecurityPolicy security;
  PackageMetadata package;
  WindowIcon icon;
  const AssetTable* assets = nullptr;
  AssetCspHashes csp_hashes;
  std::vector<PermissionGroup> permissions;
  CapabilitySet capabilities;
};

// Builds the context from compiled-in data and the asset descriptor. A value
// that does not parse (the package version) is an error, which `run` turns
// into its start-up failure.
Result<AppContext> build_app_context(const AssetDescriptor& assets);

// "0.1.73" -> {0, 1, 73}; an error for anything else.
Result<PackageMetadata::Version> parse_version(std::string_view text);

}  // namespace ornave
