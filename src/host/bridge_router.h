// The host side of the page bridge, independent of the web view: one posted
// message in, one settled call out.
//
// The page posts {cmd, args, token} through the injected top-frame script
// (page_script.h). A plain `cmd` is one of the program's own commands and goes
// to the dispatcher; a command key "<group>|<command>" is a host facility and
// is decided by the page's grant. Only the top-level page of the own-page
// origin may call at all: the web view's current address must be that origin
// and the message must carry this run's token, which only the top-frame script
// knows (frames of other origins share the message channel but not the token).
//
//   BridgeRouter router(dispatcher, ctx.capabilities, ctx.settings.version, window, token);
//   router.route(message, is_own_page_address(view_uri), respond);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/capabilities.h"
#include "lib/dispatcher.h"
#include "lib/json.h"

namespace ornave::host {

// The window operations behind the host's window facilities (UI thread).
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void set_title(const std::string& title) = 0;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  // Queries the page's grant admits (read-only).
  virtual std::string title() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_resizable() const = 0;
  virtual std::pair<int, int> inner_size() const = 0;
};

class BridgeRouter {
 public:
  BridgeRouter(Dispatcher& dispatcher, const CapabilitySet& grant, std::string version, WindowControl& window,
               std::string token);

  // Settles the call exactly once through `respond` (now for facilities and
  // refusals, later for task commands). `own_top_page`: the web view currently
  // shows the own-page origin. The message is taken, not copied: its
  // arguments move on to the command.
  void route(Json message, bool own_top_page, Responder respond);

  // The facility keys this host serves (each one must be granted).
  static std::vector<std::string_view> served_facilities();

  // What a facility may use.
  struct FacilityContext {
    const std::string& version;
    WindowControl& window;
  };

 private:
  Result<Json> run_facility(std::string_view key, const Json& args);

  Dispatcher& dispatcher_;
  const CapabilitySet& grant_;
  std::string version_;
  WindowControl& window_;
  std::string token_;
};

// The message of a posted text, all its bytes (the page script posts every
// call as its JSON text; an object posted straight on the channel comes as
// the text WebKit makes of it), or the page's refusal: no text, text that is
// not JSON (a NUL anywhere included), or JSON past kMaxJsonDepth or
// kMaxJsonValues.
Result<Json> read_bridge_message(std::optional<std::string_view> text);

// The refusal of an own command called from anywhere but the own top page.
CommandError foreign_caller_refusal(std::string_view command);

}  // namespace ornave::host
