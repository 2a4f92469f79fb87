// The script the host injects into the top frame of its own page, before any
// page script runs. It defines window.__ornaveHost (read-only):
//   __ornaveHost.call(cmd, args) -> Promise   posts the JSON text of {cmd, args, token}
//   __ornaveHost.values                        named host values (strings)
// The token is this run's secret; the page's bridge module (frontend
// src/core/bridge.ts) is its only user.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ornave::host {

using HostValues = std::vector<std::pair<std::string, std::string>>;

// The message channel's name (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kBridgeChannel = "ornave";

std::string top_frame_script(std::string_view token, const HostValues& values);

// A fresh random token (64 hex digits).
std::string new_bridge_token();

}  // namespace ornave::host
