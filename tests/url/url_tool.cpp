// Reads one URL per line on standard input and prints one JSON line per input
// with the components as a browser's URL object gives them, or
// {"failure":true}: the shape of the URL Standard's test data.
//
//   printf 'HTTPS://Example.com:443/a b\n' | url_tool
//   {"hash":"","host":"example.com","hostname":"example.com","href":"https://example.com/a%20b",...}
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/url/url.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    nlohmann::json out;
    if (auto u = ornave::url::parse(line)) {
      out = {{"href", u->href()},        {"protocol", u->protocol()},  {"username", u->username},
             {"password", u->password},  {"host", u->host_and_port()}, {"hostname", u->host_name()},
             {"port", u->port_string()}, {"pathname", u->pathname()},  {"search", u->search()},
             {"hash", u->hash()}};
    } else {
      out = {{"failure", true}};
    }
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
