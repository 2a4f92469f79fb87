#include <gtest/gtest.h>

#include <set>

#include "config/app_context.h"
#include "config/capabilities.h"
#include "config/security_policy.h"
#include "host/bridge_router.h"
#include "host/page_origin.h"

namespace ornave {
namespace {

// The eight directives of the page, then form-action: default-src does not
// govern form submission, and a form sent to the web would carry its data
// out before the window refuses the answer. Frames show the service's pages
// and the page's own objects (the file viewer's PDF), nothing wider.
TEST(SecurityPolicy, TheEightDirectivesInOrderAndNoFormSubmission) {
  SecurityPolicy p = make_security_policy("https://api.ornave.app");
  EXPECT_EQ(csp_text(p),
            "default-src 'self'; script-src 'none'; img-src 'self' data: blob: https:; "
            "style-src 'self' 'unsafe-inline'; connect-src wss: https:; frame-src https://api.ornave.app blob:; "
            "font-src 'self' data:; media-src 'self' blob: dmmedia: http://dmmedia.localhost; form-action 'none'");
}

TEST(SecurityPolicy, ServedTextAppendsGlobalAndPageHashesToScriptSrcOnly) {
  SecurityPolicy p = make_security_policy("https://s.test");
  AssetCspHashes h{{"'sha256-G'"}, {{"/index.html", {"'sha256-P'"}}, {"/other.html", {"'sha256-O'"}}}};
  std::string index = served_csp(p, h, "/index.html");
  EXPECT_NE(index.find("; script-src 'none' 'sha256-G' 'sha256-P'; img-src"), std::string::npos) << index;
  EXPECT_EQ(index.find("sha256-O"), std::string::npos);
  EXPECT_EQ(served_csp(p, h, "/none.html").find("sha256-P"), std::string::npos);
}

TEST(SecurityPolicy, ExtraMediaSourcesAreAddedOnce) {
  SecurityPolicy p = make_security_policy("https://s.test");
  p.add_media_source("http://127.0.0.1:4100");
  p.add_media_source("http://127.0.0.1:4100");
  p.add_media_source("blob:");
  EXPECT_NE(csp_text(p).find("media-src 'self' blob: dmmedia: http://dmmedia.localhost http://127.0.0.1:4100"),
            std::string::npos);
  EXPECT_EQ(csp_text(p).find("4100 "), std::string::npos);
}

// The grant and the router agree: every facility the host serves is granted
// to the own page, and every granted key is a well-formed "<group>|<command>"
// with one grant, so the router decides it (served, or unknown) and never
// takes it for one of the program's own commands.
TEST(Capabilities, EveryServedFacilityIsGrantedAndEveryGrantIsAFacilityKey) {
  CapabilitySet g = resolved_capabilities();
  CallOrigin main_local{.local = true, .window = "main"};
  for (std::string_view key : host::BridgeRouter::served_facilities()) {
    EXPECT_TRUE(admits(g, std::string(key), main_local)) << key << " is served but not granted";
  }
  for (const auto& [key, grants] : g) {
    EXPECT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(is_facility_key(key)) << key;
    EXPECT_TRUE(admits(g, key, main_local)) << key;
  }
}

TEST(Capabilities, DecisionByKeyLocalityAndWindow) {
  CapabilitySet g = resolved_capabilities();
  CallOrigin main_local{.local = true, .window = "main"};
  for (const char* key : {"app|version", "window|set_title", "window|show", "window|unminimize", "window|set_focus",
                          "window|is_minimized", "menu|popup", "path|join"}) {
    EXPECT_TRUE(admits(g, key, main_local)) << key;
    EXPECT_FALSE(admits(g, key, CallOrigin{.local = false, .window = "main"})) << key;
    EXPECT_FALSE(admits(g, key, CallOrigin{.local = true, .window = "other"})) << key;
  }
  for (const char* key :
       {"window|close", "window|set_size", "window|hide", "window|minimize", "window|maximize", "window|set_resizable",
        "webview|set_zoom", "app|default_window_icon", "dialog|save", "dialog|open", "log|log", "window|Set_title",
        "window|set_title ", "set_title", "window", "|version", "app|"}) {
    EXPECT_FALSE(admits(g, key, main_local)) << key;
  }
  EXPECT_EQ(grant_refusal("window|close").text,
            "window|close not allowed: the page's grant does not include this command");
}

TEST(AppContext, CompiledInValues) {
  AppContext ctx = build_app_context(AssetDescriptor{}).value();
  EXPECT_EQ(ctx.settings.identifier, "com.brastmoor.tidewrendesktop");
  EXPECT_EQ(ctx.settings.version, "0.1.73");
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.title, "ORNAVE");
  EXPECT_EQ(ctx.window.width, 1040);
  EXPECT_EQ(ctx.window.height, 720);
  EXPECT_FALSE(ctx.window.resizable);
  EXPECT_FALSE(ctx.window.maximizable);
  EXPECT_EQ(ctx.package.version.patch, 73u);
  EXPECT_EQ(ctx.permissions.size(), 12u);
  // Opaque brand blue, the mark in rows 12 to 19 only.
  std::set<int> marked_rows;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const std::uint8_t* px = &ctx.icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
      ASSERT_EQ(px[3], 0xFF);
      if (px[0] != 0x09) marked_rows.insert(y);
    }
  }
  EXPECT_EQ(*marked_rows.begin(), 12);
  EXPECT_EQ(*marked_rows.rbegin(), 19);
}

TEST(AppContext, VersionParsing) {
  EXPECT_EQ(parse_version("10.0.3")->minor, 0u);
  for (const char* bad : {"", "0.1", "0.1.73.1", "0.1.x", "v0.1.73", "0.1.73 "}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(PageOrigin, OnlyTheOwnOriginCounts) {
  for (const char* own : {"ornave://localhost", "ornave://localhost/", "ornave://localhost/index.html?x#y"}) {
    EXPECT_TRUE(host::is_own_page_address(own)) << own;
  }
  for (const char* other :
       {"ornave://localhost.evil/", "ornave://localhost:8/", "ornave://x@localhost/", "ornave://localhostx/",
        "https://localhost/", "http://dmmedia.localhost/", "ORNAVE://localhost/", "about:blank", ""}) {
    EXPECT_FALSE(host::is_own_page_address(other)) << other;
  }
}

}  // namespace
}  // namespace ornave
