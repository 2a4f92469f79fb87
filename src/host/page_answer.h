// The own-page scheme's answers, independent of the web view: a request path
// in, status + content type + headers + bytes out. The GTK glue copies the
// answer into a WebKitURISchemeResponse.
//
//   PageAnswer a = answer_page_request(*ctx.assets, ctx.security, ctx.csp_hashes, "/settings");
//   // a.status 200, a.content_type "text/html", a.headers {Content-Security-Policy: …}
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/assets.h"
#include "config/security_policy.h"

namespace ornave::host {

struct PageAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers from the table in its lookup order (exact key, + ".html",
// + "/index.html", then "/index.html"); HTML answers carry the policy header,
// no other answer carries one.
PageAnswer answer_page_request(const AssetTable& assets, const SecurityPolicy& policy, const AssetCspHashes& hashes,
                               std::string_view path);

}  // namespace ornave::host
