/*
 * Runs a request on the calling thread, blocking through each redirect hop until an error or the
 * final response.
 */
#include "lib/net/http.h"
#include "lib/net/transfer.h"

namespace ornave::net {

Result<Response, HttpError> send_blocking(const Request& request, const ClientOptions& options) {
  detail::ensure_curl();
  detail::Transfer t;
  t.req = request;
  t.options = options;
  for (;;) {
    if (!detail::prepare_hop(t)) return std::move(*t.error);
    CURLcode code = curl_easy_perform(t.easy);
    // A redirect goes round again on the same transfer, which prepare_hop sets up anew.
    if (detail::finish_hop(t, code) == detail::HopEnd::Finished) break;
  }
  if (t.error) return std::move(*t.error);
  return std::move(t.resp);
}

}  // namespace ornave::net
