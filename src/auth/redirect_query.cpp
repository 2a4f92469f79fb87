/*
 * Picks values out of the sign-in redirect's request target and headers. request_query cuts out
 * the query, and both parameter readers share find_pair, so they agree on which pair wins and
 * differ just in decoding.
 */
#include "auth/redirect_query.h"

#include "lib/ascii.h"
#include "lib/url/percent.h"
#include "lib/utf8.h"

namespace ornave::auth {
namespace {

// The result is a view into `query`. Pairs split at their first "=", so "state=a=b" gives "a=b"
// for "state"; names are compared without decoding.
std::optional<std::string_view> find_pair(std::string_view query, std::string_view name) {
  while (true) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string_view request_query(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  // With no second "?" find gives npos and substr keeps the whole rest: "/cb?a=1" gives "a=1", and
  // so does "/cb?a=1?b=2".
  return rest.substr(0, rest.find('?'));
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  auto raw = find_pair(query, name);
  if (!raw) return std::nullopt;
  std::string decoded = url::percent_decode(*raw);
  if (!utf8::is_valid(decoded)) return std::string(*raw);
  return decoded;
}

std::optional<std::string> raw_query_param(std::string_view query, std::string_view name) {
  auto raw = find_pair(query, name);
  if (!raw) return std::nullopt;
  return std::string(*raw);
}

bool is_accept_language(std::string_view n) { return ascii::iequals(n, "accept-language"); }

std::string accept_language(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (is_accept_language(name)) return value;
  }
  return {};
}

}  // namespace ornave::auth
