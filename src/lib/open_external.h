// External links: the page's `open_external` command, the host allow-list
// behind it, and `open_in_browser`, which the browser sign-ins use directly.
//
//   open_external("https://Docs.GitHub.com:8443/a b", launcher)
//     -> null; the browser gets "https://docs.github.com:8443/a%20b"
//   open_external("http://github.com/", launcher)  -> "external_url_https_required"
//   is_allowed_host("docs.github.com") == true;  is_allowed_host("evilgithub.com") == false
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"

namespace ornave {

class BrowserLauncher;
class CommandTable;
struct CommandEnv;

// Binds open_external; it opens through env.launcher.
void bind_link_commands(CommandTable& table);

// The nine entries, in order: the host name of the compiled-in service origin,
// then the eight hosts of the settings.
const std::array<std::string, 9>& allowed_hosts();

// True when `host` equals an entry or lies below one ("." + entry at its end).
// Exact byte comparison: no lower-casing, no trimming, a trailing dot counts.
bool is_allowed_host(std::string_view host);

// The checks of open_external, in order, then the launch of the normalised
// address. Resolves with null, or fails with an external_url_* code or the
// launcher's start-failure text.
Result<Json> open_external(const std::string& url, BrowserLauncher* launcher);

// Starts the default browser on `address` without waiting for it; checks
// nothing itself. A start failure comes back as the system's text.
Status open_in_browser(BrowserLauncher* launcher, const std::string& address);

}  // namespace ornave
