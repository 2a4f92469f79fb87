// SecurityPolicy: the page's content security policy as eight directives and
// form-action, and the text the host sends with every HTML answer.
//
//   SecurityPolicy p = make_security_policy("https://api.ornave.app");
//   p.add_media_source("http://127.0.0.1:40123");     // before the window loads
//   std::string header = served_csp(p, hashes, "/index.html");
//   // "default-src 'self'; script-src 'none' 'sha256-…'; img-src …"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/assets.h"

namespace ornave {

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct SecurityPolicy {
  std::vector<CspDirective> csp;  // in the order they are written
  bool freeze_prototype = false;
  bool asset_protocol = false;  // the page cannot address files on disk

  // Admits one more media source (for example the media helper's loopback
  // origin); a source already listed is not added twice.
  void add_media_source(std::string source);
};

// The eight directives and form-action 'none'; frame-src admits
// `frame_origin` (the service's HTTPS origin) and the page's object
// addresses (blob:), nothing else.
SecurityPolicy make_security_policy(std::string_view frame_origin);

// The policy as one header value, directives separated by "; ".
std::string csp_text(const SecurityPolicy& policy);
// The header of an HTML answer for the asset `page_key`: the policy with the
// global script hashes and the page's own script hashes appended to script-src.
std::string served_csp(const SecurityPolicy& policy, const AssetCspHashes& hashes, std::string_view page_key);

}  // namespace ornave
