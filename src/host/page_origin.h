// The own-page origin: the custom scheme under which the host serves the page
// from the asset table, and the test of whether an address belongs to it.
#pragma once

#include <string>
#include <string_view>

namespace ornave::host {

inline constexpr std::string_view kPageScheme = "ornave";
inline constexpr std::string_view kPageOrigin = "ornave://localhost";

// The address of an asset, e.g. page_address("index.html").
inline std::string page_address(std::string_view relative) {
  std::string a(kPageOrigin);
  a.append("/").append(relative);
  return a;
}

// True for "ornave://localhost" and every address beneath it; false for every
// other scheme, host, port or user part ("ornave://localhost.evil/",
// "ornave://localhost:1/", "ornave://x@localhost/").
bool is_own_page_address(std::string_view uri);

}  // namespace ornave::host
