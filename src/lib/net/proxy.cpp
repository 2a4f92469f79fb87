/*
 * Takes the first non-empty variable from each ordered list of names, reading the environment anew
 * on every call.
 */
#include "lib/net/proxy.h"

#include <cstdlib>
#include <initializer_list>

namespace ornave::net::detail {
namespace {

std::string first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

}  // namespace

ProxyChoice proxy_from_environment(std::string_view scheme) {
  ProxyChoice c;
  if (scheme == "https") {
    c.proxy = first_set({"HTTPS_PROXY", "https_proxy"});
  } else if (scheme == "http") {
    c.proxy = first_set({"HTTP_PROXY", "http_proxy"});
  }
  // A scheme other than http or https arrives here with an empty proxy, so only these names can
  // set one.
  if (c.proxy.empty()) c.proxy = first_set({"ALL_PROXY", "all_proxy"});
  c.no_proxy = first_set({"NO_PROXY", "no_proxy"});
  return c;
}

}  // namespace ornave::net::detail
