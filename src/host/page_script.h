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

// WebKit's PDF viewer (PDF.js in a frame of its own, inside the frame that
// shows a PDF) draws an empty page and no word for bytes it can make nothing
// of, and the page cannot look into it: it is of another origin. This script,
// injected into the viewer's frames only (kPdfViewerPages), tells the own
// page once how many pages the viewer shows, 0 when it failed:
// window.top.postMessage({pdfPages: n}, <own-page origin>).
std::string pdf_viewer_script();

// The viewer's address, as the allow-list of pdf_viewer_script has it.
inline constexpr std::string_view kPdfViewerPages = "webkit-pdfjs-viewer://pdfjs/web/viewer.html*";

// A fresh random token (64 hex digits).
std::string new_bridge_token();

}  // namespace ornave::host
