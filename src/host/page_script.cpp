#include "host/page_script.h"

#include <cstdio>
#include <cstdlib>

#include "lib/json.h"
#include "lib/token.h"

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
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const [ObjectProto, ArrayProto, protoOf] = [Object.prototype, Array.prototype, Object.getPrototypeOf];
  const [PromiseType, NodeType, MapType, SetType, isArray, keysOf] =
    [Promise, typeof Node === 'function' ? Node : null, Map, Set, Array.isArray, Object.keys];
  const token = )JS";
  s += to_compact(Json(std::string(token)));
  s += R"JS(;
  const limit = )JS";
  s += std::to_string(kMaxJsonDepth);
  s += R"JS(;
  // WebKit never delivers what it cannot clone, and the call would hang; the
  // host refuses deeper messages, and copying them would overflow the stack
  // in the web process first. So both are refused here, at once.
  const kind = (v) => {
    if (typeof v === 'function') return 'a function';
    if (typeof v === 'symbol') return 'a symbol';
    if (typeof v !== 'object' || v === null) return '';
    if (v instanceof PromiseType) return 'a promise';
    if (NodeType && v instanceof NodeType) return 'a DOM node';
    return '';
  };
  const isObject = (v) => typeof v === 'object' && v !== null;
  const members = (v) => (isArray(v) ? v : keysOf(v).map((key) => v[key]));
  // Most calls carry arguments of plain values only: one look at them
  // decides, without the walk's bookkeeping.
  const flat = (args) => {
    if (!isObject(args) || kind(args)) return false;
    const proto = protoOf(args);
    if (proto !== ObjectProto && proto !== ArrayProto && proto !== null) return false;
    for (const c of members(args)) if (isObject(c) || kind(c)) return false;
    return true;
  };
  // The fault of a message, or ''. Iterative, each object measured once; a
  // cycle counts as too deep.
  const plain = (message) => !isObject(message.cmd) && !kind(message.cmd) && flat(message.args);
  const fault = (message) => {
    const tooDeep = 'are nested more than ' + limit + ' levels deep';
    const heights = new MapType();
    const path = new SetType();
    const stack = [[message, false]];
    while (stack.length > 0) {
      const top = stack[stack.length - 1];
      const v = top[0];
      const k = kind(v);
      if (k) return 'hold ' + k + ', which cannot be sent to the host';
      if (!isObject(v) || heights.has(v)) {
        stack.pop();
        continue;
      }
      if (!top[1]) {
        if (path.has(v)) return tooDeep;
        path.add(v);
        if (path.size > limit) return tooDeep;
        top[1] = true;
        for (const c of members(v)) if (isObject(c) ? !heights.has(c) : kind(c)) stack.push([c, false]);
        continue;
      }
      stack.pop();
      path.delete(v);
      let h = 1;
      for (const c of members(v)) if (isObject(c)) h = Math.max(h, 1 + heights.get(c));
      if (h > limit) return tooDeep;
      heights.set(v, h);
    }
    return '';
  };
  // Answers come back as JSON text (see the host's reply).
  const answer = (text) => (typeof text === 'string' ? parse(text) : undefined);
  const call = (cmd, args) => {
    const message = { cmd, args: args === undefined ? {} : args, token };
    const simple = plain(message);
    const f = simple ? '' : fault(message);
    if (f) {
      const name = typeof cmd === 'string' ? cmd : typeof cmd;
      return PromiseType.reject(new Error('command ' + name + ' refused: its arguments ' + f));
    }
    // A message of plain values goes as its JSON text, which is what the host
    // makes of it anyway, and a string is cheaper for WebKit to copy than an
    // object; anything else goes as it is (a BigInt, say, refuses either way).
    if (simple) {
      let text;
      try {
        text = stringify(message);
      } catch {
        text = undefined;
      }
      if (typeof text === 'string') return post(text).then(answer);
    }
    return post(message).then(answer);
  };
  const host = Object.freeze({
    call,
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
  std::optional<std::string> t = token::make();
  if (!t) {
    std::fputs("bridge: no random source\n", stderr);
    std::abort();
  }
  return std::move(*t);
}

}  // namespace ornave::host
