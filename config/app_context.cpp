#include "config/app_context.h"

#include <charconv>

#include "config/settings.h"

namespace ornave {

Result<PackageMetadata::Version> parse_version(std::string_view text) {
  std::uint64_t parts[3] = {};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return fail("version: expected three numbers");
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc() || next == p) return fail("version: expected three numbers");
    p = next;
  }
  if (p != end) return fail("version: trailing characters");
  return PackageMetadata::Version{parts[0], parts[1], parts[2]};
}

namespace {

// The product icon: the brand blue with the word mark in light tones across
// rows 12 to 19. Each letter is 4 x 8 pixels, one column apart.
WindowIcon make_window_icon() {
  static constexpr const char* kMark[8] = {
      // O    R    N    A    V    E
      ".##. ###. #..# .##. #..# ####", "#..# #..# ##.# #..# #..# #...", "#..# #..# ##.# #..# #..# #...",
      "#..# ###. #.## #### #..# ###.", "#..# #.#. #.## #..# #..# #...", "#..# #..# #..# #..# .#.# #...",
      "#..# #..# #..# #..# .##. #...", ".##. #..# #..# #..# ..#. ####",
  };
  WindowIcon icon;
  for (int y = 0; y < WindowIcon::kSize; ++y) {
    for (int x = 0; x < WindowIcon::kSize; ++x) {
      std::uint8_t* px = &icon.rgba[static_cast<std::size_t>((y * WindowIcon::kSize + x) * 4)];
      px[0] = 0x09, px[1] = 0x15, px[2] = 0xFF, px[3] = 0xFF;
      int row = y - 12;
      int col = x - 1;  // 29 columns of marks, centred
      if (row < 0 || row > 7 || col < 0 || col >= 29) continue;
      if (kMark[row][col] == '#') px[0] = 0xF4, px[1] = 0xF4, px[2] = 0xF4;
    }
  }
  return icon;
}

}  // namespace

Result<AppContext> build_app_context(const AssetDescriptor& assets) {
  AppContext ctx;
  // identity
  ctx.settings.identifier = settings::kAppIdentifier;
  ctx.settings.product_name = settings::kProductName;
  ctx.settings.version = settings::kVersion;
  // window
  ctx.window.title = settings::kProductName;
  // security policy
  ctx.security = make_security_policy(settings::kServiceBaseUrl);
  // asset table
  ctx.assets = assets.table;
  ctx.csp_hashes = assets.hashes;
  // package information
  ctx.package.name = settings::kProductName;
  ctx.package.version = TRY(parse_version(settings::kVersion));
  // permission descriptions and the resolved grant
  ctx.permissions = permission_manifest();
  ctx.capabilities = resolved_capabilities();
  // window icon
  ctx.icon = make_window_icon();
  return ctx;
}

}  // namespace ornave
