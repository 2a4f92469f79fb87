/*
 * Builds and checks the page's grant of host facilities. The tables of command names are joined
 * with their group name into "group|command" keys, and each key gets one default CommandGrant. A
 * call is then looked up by its key: admits wants the key present and a grant that fits both
 * origin and window, and grant_refusal words the answer for a refused key. No state is held here;
 * the caller keeps the set and passes it in.
 */
#include "config/capabilities.h"

#include <span>

namespace ornave {
namespace {

// Both members are views, so whatever they point at must outlive the Group; the constexpr arrays
// and literals below have static storage.
struct Group {
  std::string_view name;
  std::span<const std::string_view> commands;
};

constexpr std::string_view kApp[] = {"bundle_type",       "identifier",      "name",
                                     "register_listener", "remove_listener", "supports_multiple_windows",
                                     "version",           "host_version"};
constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenu[] = {"append",
                                      "create_default",
                                      "get",
                                      "insert",
                                      "is_checked",
                                      "is_enabled",
                                      "items",
                                      "new",
                                      "popup",
                                      "prepend",
                                      "remove",
                                      "remove_at",
                                      "set_accelerator",
                                      "set_as_app_menu",
                                      "set_as_help_menu_for_nsapp",
                                      "set_as_window_menu",
                                      "set_as_windows_menu_for_nsapp",
                                      "set_checked",
                                      "set_enabled",
                                      "set_icon",
                                      "set_text",
                                      "text"};
constexpr std::string_view kPath[] = {"basename", "dirname",   "extname", "is_absolute",
                                      "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kTray[] = {"get_by_id",
                                      "new",
                                      "remove_by_id",
                                      "set_icon",
                                      "set_icon_as_template",
                                      "set_icon_with_as_template",
                                      "set_menu",
                                      "set_show_menu_on_left_click",
                                      "set_temp_dir_path",
                                      "set_title",
                                      "set_tooltip",
                                      "set_visible"};
constexpr std::string_view kWebview[] = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                         "webview_size"};
constexpr std::string_view kWindow[] = {
    // the default set
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
    "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
    "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
    "scene_identifier", "theme", "title",
    // what the page needs besides
    "set_title", "show", "unminimize", "set_focus"};

// The group name becomes the part before the bar. It keeps commands of the same name apart: "new"
// is listed under image, menu and tray and yields "image|new", "menu|new" and "tray|new".
constexpr Group kGroups[] = {
    {"app", kApp},   {"event", kEvent},     {"image", kImage},
    {"menu", kMenu}, {"path", kPath},       {"resources", kResources},
    {"tray", kTray}, {"webview", kWebview}, {"window", kWindow},
};

}  // namespace

CapabilitySet resolved_capabilities() {
  CapabilitySet grant;
  for (const Group& g : kGroups) {
    for (std::string_view c : g.commands) {
      std::string key(g.name);
      key.append("|").append(c);
      // A default CommandGrant means local pages in the window "main". Assignment replaces the
      // entry, so a name listed twice would still leave one grant.
      grant[key] = {CommandGrant{}};
    }
  }
  return grant;
}

bool admits(const CapabilitySet& grant, std::string_view key, const CallOrigin& origin) {
  auto it = grant.find(key);
  // A key that was not granted is refused whatever the origin: "window|close" is in no table, so
  // it ends here.
  if (it == grant.end()) return false;
  for (const CommandGrant& g : it->second) {
    // Skips this grant rather than refusing, since a later grant for the same key may still admit
    // a remote page.
    if (g.local_only && !origin.local) continue;
    for (const std::string& w : g.windows) {
      // Labels compare whole and exactly, so "main" does not admit "main2", and an empty window
      // list admits nothing.
      if (w == origin.window) return true;
    }
  }
  return false;
}

CommandError grant_refusal(std::string_view key) {
  std::string text(key);
  text.append(" not allowed: the page's grant does not include this command");
  return CommandError{std::move(text)};
}

// Descriptive text that admits does not read. It has more names than kGroups: core, dialog and log
// are described here but add no key to the resolved grant. The views point at literals, so the
// result can be kept freely.
std::vector<PermissionGroup> permission_manifest() {
  return {
      {"core", "the host's default set"},
      {"app", "application identity and version"},
      {"event", "events between page and host"},
      {"image", "images"},
      {"menu", "menus"},
      {"path", "path helpers"},
      {"resources", "host resources"},
      {"tray", "tray icon"},
      {"webview", "web views"},
      {"window", "windows"},
      {"dialog", "native file dialogs"},
      {"log", "logging"},
  };
}

}  // namespace ornave
