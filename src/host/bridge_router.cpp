#include "host/bridge_router.h"

#include "lib/command_args.h"
#include "lib/command_table.h"
#include "lib/token.h"

namespace ornave::host {
namespace {

constexpr ArgSpec kTitle[] = {{"title", ArgKind::String}};

}  // namespace

Result<Json> read_bridge_message(std::optional<std::string_view> text) {
  if (!text) return CommandError{"invalid bridge message: not JSON text"};
  std::optional<Json> message = parse_exactly_one(*text);
  if (message) return std::move(*message);
  // The parse refuses JSON past its bounds as well; only a refused text is
  // scanned again, to tell the page why.
  switch (refusal_of(*text)) {
    case JsonRefusal::TooDeep:
      return CommandError{"invalid bridge message: nested more than " + std::to_string(kMaxJsonDepth) + " levels deep"};
    case JsonRefusal::TooManyValues:
      return CommandError{"invalid bridge message: more than " + std::to_string(kMaxJsonValues) + " JSON values"};
    case JsonRefusal::NotJson:
      break;
  }
  return CommandError{"invalid bridge message: not JSON text"};
}

CommandError foreign_caller_refusal(std::string_view command) {
  std::string text = "command ";
  text.append(command).append(" refused: the call does not come from the application's own page");
  return CommandError{std::move(text)};
}

BridgeRouter::BridgeRouter(Dispatcher& dispatcher, const CapabilitySet& grant, std::string version,
                           WindowControl& window, std::string token)
    : dispatcher_(dispatcher), grant_(grant), version_(std::move(version)), window_(window), token_(std::move(token)) {}

void BridgeRouter::route(Json message, bool own_top_page, Responder respond) {
  // Read in place: the name and token stay in `message`, which outlives the
  // call; only the arguments move on.
  const std::string* cmd = string_ref(message, "cmd");
  if (!cmd) {
    respond(CommandError{"invalid bridge message: no command name"});
    return;
  }
  const std::string* token = string_ref(message, "token");
  const bool trusted = own_top_page && token && token::same(*token, token_);
  auto it = message.find("args");
  Json args = it != message.end() ? std::move(*it) : Json::object();

  if (is_facility_key(*cmd)) {
    if (!admits(grant_, *cmd, CallOrigin{.local = trusted, .window = "main"})) {
      respond(grant_refusal(*cmd));
      return;
    }
    respond(run_facility(*cmd, args));
    return;
  }
  if (!trusted) {
    respond(foreign_caller_refusal(*cmd));
    return;
  }
  // dispatch() takes the responder only when it settles the call.
  if (!dispatcher_.dispatch(*cmd, std::move(args), std::move(respond))) respond(command_not_found(*cmd));
}

namespace {

struct Facility {
  std::string_view key;
  Result<Json> (*run)(BridgeRouter::FacilityContext& c, const Json& args);
};

Json done() { return Json(nullptr); }

// The facilities this host serves; every key here is also in the page's grant
// (a test holds the two together). Granted keys not listed answer as unknown.
constexpr Facility kFacilities[] = {
    {"app|version", [](auto& c, const Json&) -> Result<Json> { return Json(c.version); }},
    {"window|set_title",
     [](auto& c, const Json& args) -> Result<Json> {
       Result<CommandArgs> a = read_arguments("window|set_title", args, kTitle, 1);
       if (!a) return std::move(a).error();
       c.window.set_title(a->str("title"));
       return done();
     }},
    {"window|show", [](auto& c, const Json&) -> Result<Json> { return c.window.show(), done(); }},
    {"window|unminimize", [](auto& c, const Json&) -> Result<Json> { return c.window.unminimize(), done(); }},
    {"window|set_focus", [](auto& c, const Json&) -> Result<Json> { return c.window.set_focus(), done(); }},
    {"window|title", [](auto& c, const Json&) -> Result<Json> { return Json(c.window.title()); }},
    {"window|is_visible", [](auto& c, const Json&) -> Result<Json> { return Json(c.window.is_visible()); }},
    {"window|is_minimized", [](auto& c, const Json&) -> Result<Json> { return Json(c.window.is_minimized()); }},
    {"window|is_focused", [](auto& c, const Json&) -> Result<Json> { return Json(c.window.is_focused()); }},
    {"window|is_resizable", [](auto& c, const Json&) -> Result<Json> { return Json(c.window.is_resizable()); }},
    // GTK ties the two.
    {"window|is_maximizable", [](auto& c, const Json&) -> Result<Json> { return Json(c.window.is_resizable()); }},
    {"window|inner_size",
     [](auto& c, const Json&) -> Result<Json> {
       auto [w, h] = c.window.inner_size();
       return Json{{"width", w}, {"height", h}};
     }},
};

}  // namespace

std::vector<std::string_view> BridgeRouter::served_facilities() {
  std::vector<std::string_view> keys;
  for (const Facility& f : kFacilities) keys.push_back(f.key);
  return keys;
}

Result<Json> BridgeRouter::run_facility(std::string_view key, const Json& args) {
  FacilityContext c{version_, window_};
  for (const Facility& f : kFacilities) {
    if (f.key == key) return f.run(c, args);
  }
  // Granted, but this host offers no such facility.
  return command_not_found(key);
}

}  // namespace ornave::host
