// CapabilitySet: the page's grant of the host's own facilities. A facility is
// addressed by its command key "<group>|<command>" ("window|set_title"); the
// program's 39 own commands are plain names and never consult the grant.
//
//   const CapabilitySet grant = resolved_capabilities();
//   if (!admits(grant, "window|close", CallOrigin{.local = true, .window = "main"}))
//     respond(grant_refusal("window|close"));
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace ornave {

struct CommandGrant {
  bool local_only = true;                    // only pages served by the host itself
  std::vector<std::string> windows{"main"};  // window patterns (exact labels)
};

using CapabilitySet = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The 96 keys granted to the window "main" for local pages.
CapabilitySet resolved_capabilities();

struct CallOrigin {
  bool local = false;       // the calling page is served from the own-page origin
  std::string_view window;  // label of the calling window
};

bool admits(const CapabilitySet& grant, std::string_view key, const CallOrigin& origin);

// "<key>" in a command key: a built-in facility rather than an own command.
inline bool is_facility_key(std::string_view name) { return name.find('|') != std::string_view::npos; }

// The host's one-line refusal, naming the command key.
CommandError grant_refusal(std::string_view key);

// The host's built-in command groups, as described to the page's grant.
struct PermissionGroup {
  std::string_view name;
  std::string_view description;
};
std::vector<PermissionGroup> permission_manifest();

}  // namespace ornave
