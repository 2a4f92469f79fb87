#include "host/bridge_router.h"

#include "lib/command_args.h"
#include "lib/command_table.h"
#include "lib/token.h"

namespace ornave::host {
namespace {

constexpr ArgSpec kTitle[] = {{"title", ArgKind::String}};

}  // namespace

CommandError foreign_caller_refusal(std::string_view command) {
  std::string text = "command ";
  text.append(command).append(" refused: the call does not come from the application's own page");
  return CommandError{std::move(text)};
}

BridgeRouter::BridgeRouter(Dispatcher& dispatcher, const CapabilitySet& grant, std::string version,
                           WindowControl& window, std::string token)
    : dispatcher_(dispatcher), grant_(grant), version_(std::move(version)), window_(window), token_(std::move(token)) {}

void BridgeRouter::route(Json message, bool own_top_page, Responder respond) {
  std::optional<std::string> cmd = message.is_object() ? string_member(message, "cmd") : std::nullopt;
  if (!cmd) {
    respond(CommandError{"invalid bridge message: no command name"});
    return;
  }
  std::optional<std::string> token = string_member(message, "token");
  const bool trusted = own_top_page && token && token::same(*token, token_);
  Json args = Json::object();
  if (auto it = message.find("args"); it != message.end()) args = std::move(*it);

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
  std::string name = *cmd;
  // dispatch() takes the responder only when it settles the call.
  if (!dispatcher_.dispatch(name, std::move(args), std::move(respond))) respond(command_not_found(name));
}

Result<Json> BridgeRouter::run_facility(std::string_view key, const Json& args) {
  if (key == "app|version") return Json(version_);
  if (key == "window|set_title") {
    Result<CommandArgs> a = read_arguments(key, args, kTitle, 1);
    if (!a) return std::move(a).error();
    window_.set_title(a->str("title"));
    return Json(nullptr);
  }
  if (key == "window|show") return window_.show(), Json(nullptr);
  if (key == "window|unminimize") return window_.unminimize(), Json(nullptr);
  if (key == "window|set_focus") return window_.set_focus(), Json(nullptr);
  if (key == "window|title") return Json(window_.title());
  if (key == "window|is_visible") return Json(window_.is_visible());
  if (key == "window|is_minimized") return Json(window_.is_minimized());
  if (key == "window|is_focused") return Json(window_.is_focused());
  if (key == "window|is_resizable") return Json(window_.is_resizable());
  if (key == "window|is_maximizable") return Json(window_.is_resizable());  // GTK ties the two
  if (key == "window|inner_size") {
    auto [w, h] = window_.inner_size();
    return Json{{"width", w}, {"height", h}};
  }
  // Granted, but this host offers no such facility.
  return command_not_found(key);
}

}  // namespace ornave::host
