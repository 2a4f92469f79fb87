// The proxy for one transfer, from the environment. We choose it ourselves
// instead of letting libcurl read the variables, because libcurl ignores the
// upper-case HTTP_PROXY and we want one rule for every name:
//   https: HTTPS_PROXY, https_proxy, then ALL_PROXY, all_proxy
//   http:  HTTP_PROXY,  http_proxy,  then ALL_PROXY, all_proxy
//   exceptions: NO_PROXY, no_proxy
// The upper-case name wins when both are set; an empty value counts as unset.
#pragma once

#include <string>
#include <string_view>

namespace ornave::net::detail {

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // libcurl's list syntax (comma separated, "*")
};

ProxyChoice proxy_from_environment(std::string_view scheme);

}  // namespace ornave::net::detail
