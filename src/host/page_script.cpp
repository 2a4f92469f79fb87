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
  const reject = Promise.reject.bind(Promise);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const wellFormed = String.prototype.toWellFormed;
  const tagOf = Object.prototype.toString;
  const [dateTime, dateText] = [Date.prototype.getTime, Date.prototype.toISOString];
  const [PromiseType, NodeType, MapType, isArray, keysOf, isFinite] =
    [Promise, typeof Node === 'function' ? Node : null, Map, Array.isArray, Object.keys, Number.isFinite];
  const token = )JS";
  s += to_compact(Json(std::string(token)));
  s += R"JS(;
  const limit = )JS";
  s += std::to_string(kMaxJsonDepth);
  s += R"JS(;
  // A call's message is read once, straight into the JSON text that is
  // posted. WebKit never settles a call whose object it cannot copy, and a
  // getter read twice (once to check, once to copy) may answer differently
  // the second time; text is always copied, and what it says was read once.
  // What JSON cannot carry, and what the host would refuse as too deep, is
  // refused here at once, by name.
  function Refusal(text) {
    this.text = text;
  }
  const tooDeep = 'are nested more than ' + limit + ' levels deep';
  const unsendable = (what) => new Refusal('hold ' + what + ', which cannot be sent to the host');
  // The host reads only well-formed text: a lone surrogate (a string cut
  // inside an emoji, say) goes as U+FFFD.
  const text = (s) => stringify(wellFormed.call(s));
  // The JSON text of `v` at nesting level `depth` (the message is level 1),
  // or undefined for a member JSON leaves out. Each object is read once: a
  // shared one's text and height are kept in `texts` and `heights`. A cycle
  // never finishes its first reading, so it counts as too deep.
  const encode = (v, depth, heights, texts) => {
    switch (typeof v) {
      case 'string':
        return text(v);
      case 'number':
      case 'boolean':
        return stringify(v);
      case 'undefined':
        return undefined;
      case 'function':
        throw unsendable('a function');
      case 'symbol':
        throw unsendable('a symbol');
      case 'bigint':
        throw unsendable('a BigInt');
    }
    if (v === null) return 'null';
    const known = heights.get(v);
    if (known !== undefined) {
      if (depth + known - 1 > limit) throw new Refusal(tooDeep);
      return texts.get(v);
    }
    if (depth > limit) throw new Refusal(tooDeep);
    let height = 1;
    const member = (m) => {
      const t = encode(m, depth + 1, heights, texts);
      if (typeof m === 'object' && m !== null) height = Math.max(height, 1 + heights.get(m));
      return t;
    };
    let out;
    if (isArray(v)) {
      const parts = [];
      for (let i = 0, n = v.length; i < n; i++) {
        const t = member(v[i]);
        parts.push(t === undefined ? 'null' : t);
      }
      out = '[' + parts.join(',') + ']';
    } else if (v instanceof PromiseType) {
      throw unsendable('a promise');
    } else if (NodeType && v instanceof NodeType) {
      throw unsendable('a DOM node');
    } else {
      const tag = tagOf.call(v).slice(8, -1);
      if (tag === 'Date') {
        out = isFinite(dateTime.call(v)) ? text(dateText.call(v)) : 'null';
      } else if (tag === 'Object') {
        // Own enumerable members as they are, "__proto__" included; a
        // class's own toJSON does not decide what a call carries.
        const parts = [];
        for (const key of keysOf(v)) {
          const t = member(v[key]);
          if (t !== undefined) parts.push(text(key) + ':' + t);
        }
        out = '{' + parts.join(',') + '}';
      } else {
        throw unsendable('an object of type ' + tag);
      }
    }
    heights.set(v, height);
    texts.set(v, out);
    return out;
  };
  const reason = (e) => {
    try {
      return e instanceof Refusal ? e.text : 'could not be read: ' + (e instanceof Error ? e.message : String(e));
    } catch {
      return 'could not be read';
    }
  };
  // Answers come back as JSON text (see the host's reply).
  const answer = (reply) => (typeof reply === 'string' ? parse(reply) : undefined);
  // Every failure of a call is a rejection, none a throw.
  const call = (cmd, args) => {
    let message;
    try {
      message = encode({ cmd, args: args === undefined ? {} : args, token }, 1, new MapType(), new MapType());
    } catch (e) {
      const name = typeof cmd === 'string' ? cmd : typeof cmd;
      return reject(new Error('command ' + name + ' refused: its arguments ' + reason(e)));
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
