/*
 * Turns a page's link into a browser launch once its address has passed a chain of checks. The
 * bound command hands its url argument and the environment's launcher to open_external, which
 * parses the text and returns at the first check that fails. The host is tested against a table
 * shared by all calls.
 */
#include "lib/open_external.h"

#include "config/settings.h"
#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/url/url.h"
#include "lib/browser_launcher.h"

namespace ornave {
namespace {

std::array<std::string, 9> build_allowed_hosts() {
  std::array<std::string, 9> hosts;
  // Only a domain host makes an entry; were the origin ever an address or
  // unparsable, the first entry stays empty and admits nothing.
  if (auto origin = url::parse(settings::kServiceBaseUrl);
      origin && origin->host && origin->host->kind == url::HostKind::Domain) {
    hosts[0] = origin->host->text;
  }
  // Entry i lands at i + 1, so the settings list may hold at most eight hosts.
  for (std::size_t i = 0; i < settings::kExternalHosts.size(); ++i) hosts[i + 1] = settings::kExternalHosts[i];
  return hosts;
}

}  // namespace

const std::array<std::string, 9>& allowed_hosts() {
  // Built on the first call; later calls return the same array.
  static const std::array<std::string, 9> hosts = build_allowed_hosts();
  return hosts;
}

bool is_allowed_host(std::string_view host) {
  for (const std::string& entry : allowed_hosts()) {
    // An empty entry would otherwise match an empty host or one ending in a dot.
    if (entry.empty()) continue;
    if (host == entry) return true;
    // The longer-than test keeps the index in range. For "evilgithub.com" against "github.com" it
    // is 14 - 10 - 1 = 3, an 'l', so no match.
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

Status open_in_browser(BrowserLauncher* launcher, const std::string& address) {
  if (!launcher) return fail("no browser launcher is configured");
  return launcher->open(address);
}

Result<Json> open_external(const std::string& url, BrowserLauncher* launcher) {
  auto parsed = url::parse(url);
  if (!parsed) return fail("external_url_invalid");
  if (parsed->scheme != "https") return fail("external_url_https_required");
  if (parsed->has_credentials()) return fail("external_url_credentials_forbidden");
  if (!parsed->host || parsed->host->text.empty()) return fail("external_url_host_missing");
  if (!is_allowed_host(parsed->host->text)) return fail("external_url_host_forbidden");
  // Launches the parsed address, so the browser gets what was checked, not the raw text.
  if (auto opened = open_in_browser(launcher, parsed->href()); !opened) return opened.error();
  return Json(nullptr);
}

void bind_link_commands(CommandTable& table) {
  table.bind_sync("open_external", [](const CommandArgs& args, CommandEnv& env) -> Result<Json> {
    return open_external(args.str("url"), env.launcher);
  });
}

}  // namespace ornave
