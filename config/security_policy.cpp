#include "config/security_policy.h"

#include <algorithm>

namespace ornave {

SecurityPolicy make_security_policy(std::string_view frame_origin) {
  SecurityPolicy p;
  p.csp = {
      {"default-src", {"'self'"}},
      {"script-src", {"'none'"}},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"connect-src", {"wss:", "https:"}},
      // The service's pages (the web tabs), and the page's own objects: the
      // file viewer frames a PDF it downloaded, as application/pdf, for the
      // web view's PDF viewer. The window lets a frame go to no other blob.
      {"frame-src", {std::string(frame_origin), "blob:"}},
      {"font-src", {"'self'", "data:"}},
      {"media-src", {"'self'", "blob:", "dmmedia:", "http://dmmedia.localhost"}},
      // default-src does not govern form submission: a form sent to the web
      // would carry its data out before the window refuses the answer. The
      // page submits no form.
      {"form-action", {"'none'"}},
  };
  return p;
}

void SecurityPolicy::add_media_source(std::string source) {
  for (CspDirective& d : csp) {
    if (d.name != "media-src") continue;
    if (std::find(d.sources.begin(), d.sources.end(), source) == d.sources.end())
      d.sources.push_back(std::move(source));
    return;
  }
}

namespace {

std::string write(const SecurityPolicy& policy, const std::vector<std::string_view>& extra_script) {
  std::string out;
  for (const CspDirective& d : policy.csp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out.append(" ").append(s);
    if (d.name == "script-src") {
      for (std::string_view s : extra_script) out.append(" ").append(s);
    }
  }
  return out;
}

}  // namespace

std::string csp_text(const SecurityPolicy& policy) { return write(policy, {}); }

std::string served_csp(const SecurityPolicy& policy, const AssetCspHashes& hashes, std::string_view page_key) {
  std::vector<std::string_view> extra = hashes.global_script;
  for (const AssetCspHashes::Page& p : hashes.pages) {
    if (p.key == page_key) extra.insert(extra.end(), p.script_hashes.begin(), p.script_hashes.end());
  }
  return write(policy, extra);
}

}  // namespace ornave
