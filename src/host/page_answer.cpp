/*
 * Turns a request path into a complete answer: found in the asset table, read, then labelled with
 * type and policy.
 */
#include "host/page_answer.h"

namespace ornave::host {

PageAnswer answer_page_request(const AssetTable& assets, const SecurityPolicy& policy, const AssetCspHashes& hashes,
                               std::string_view path) {
  PageAnswer a;
  // An empty path is looked up as the root.
  const AssetEntry* e = assets.resolve(path.empty() ? std::string_view("/") : path);
  if (!e) {
    a.status = 404;
    a.content_type = "text/plain";
    return a;
  }
  std::optional<std::string> bytes = assets.read(*e);
  if (!bytes) {
    // Only a damaged executable gets here.
    a.status = 500;
    a.content_type = "text/plain";
    return a;
  }
  a.body = std::move(*bytes);
  // The type follows the key that matched, not the requested path, which may lack an extension.
  a.content_type = std::string(content_type_for(e->key));
  if (is_html_key(e->key)) a.headers.emplace_back("Content-Security-Policy", served_csp(policy, hashes, e->key));
  return a;
}

}  // namespace ornave::host
