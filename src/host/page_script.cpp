#include "host/page_script.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "lib/json.h"

namespace ornave::host {

std::string top_frame_script(std::string_view token, const HostValues& values) {
  Json v = Json::object();
  for (const auto& [name, value] : values) v[name] = value;
  // The channel is captured before the page's own scripts run, so a page that
  // replaces window.webkit later cannot redirect the calls.
  std::string s = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.)JS";
  s.append(kBridgeChannel);
  s += R"JS(;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = )JS";
  s += to_compact(Json(std::string(token)));
  s += R"JS(;
  const host = Object.freeze({
    call: (cmd, args) => post({ cmd, args: args === undefined ? {} : args, token }),
    values: Object.freeze()JS";
  s += to_compact(v);
  s += R"JS(),
  });
  Object.defineProperty(window, '__ornaveHost', { value: host, writable: false, configurable: false, enumerable: false });
})();
)JS";
  return s;
}

std::string new_bridge_token() {
  if (sodium_init() < 0) {
    std::fputs("bridge: no random source\n", stderr);
    std::abort();
  }
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

}  // namespace ornave::host
