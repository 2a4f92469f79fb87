/*
 * Builds the JavaScript that the host injects into its web view, and makes the token that the
 * bridge calls carry. Both scripts are joined from raw-string pieces with C++ values spliced in
 * between, mostly as JSON text, which also serves as a JavaScript literal. In the top-frame script
 * a call goes through messageText and encode to the captured channel, and the reply comes back
 * through answerOrFailure. The PDF viewer's script sends one page count to the top window.
 */
#include "host/page_script.h"

#include <cstdio>
#include <cstdlib>

#include "host/page_origin.h"
#include "lib/json.h"
#include "lib/token.h"

namespace ornave::host {

// The pieces break off in the middle of statements, so the order of the appends is the order of
// the program. A change to one piece has to keep the end of the piece before it and the start of
// the next one fitting together.
std::string top_frame_script(std::string_view token, const HostValues& values) {
  // Starting from an object makes `values` come out as {} when the list is empty. If a name occurs
  // twice, the later value replaces the earlier one.
  Json v = Json::object();
  for (const auto& [name, value] : values) v[name] = value;
  // The channel is captured before the page's own scripts run, so a page that
  // replaces window.webkit later cannot redirect the calls.
  std::string s = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.)JS";
  // Pasted as a bare property name, giving `handlers.ornave`, so the channel's name must be a
  // valid JavaScript identifier.
  s.append(kBridgeChannel);
  // Without the channel the script stops here and window.__ornaveHost is never defined. The
  // built-ins are captured for the same reason as the channel; postMessage and reject are bound
  // because both need their receiver when called as plain functions.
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
  // Written as a JSON string, the token arrives quoted and escaped, whatever characters it holds.
  s += to_compact(Json(std::string(token)));
  s += R"JS(;
  const limit = )JS";
  // The limit counts the message itself as level 1, so `cmd` and `args` are encoded at level 2. An
  // object of height 3 met again at level 5 would reach 5 + 3 - 1 = 7, and is refused if that is
  // over the limit.
  s += std::to_string(kMaxJsonDepth);
  // For example, call('x', {a: undefined, b: [1, undefined]}) sends "args" as {"b":[1,null]}: an
  // undefined member is dropped, but an array slot becomes null to keep the later positions. The
  // comma test looks at the text's length, not at an index, because the first members may have
  // been dropped. Omitted arguments go as {}, while null stays null. Heights are stored only after
  // an object is read in full, which is why a cycle runs into the depth limit.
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
  // never finishes its first reading, so it counts as too deep. This runs on
  // every call, so it makes no closure and no string it does not send.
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
    let out;
    if (isArray(v)) {
      out = '[';
      for (let i = 0, n = v.length; i < n; i++) {
        const m = v[i];
        const t = encode(m, depth + 1, heights, texts);
        if (typeof m === 'object' && m !== null && heights.get(m) >= height) height = heights.get(m) + 1;
        out += (i === 0 ? '' : ',') + (t === undefined ? 'null' : t);
      }
      out += ']';
    } else if (v instanceof PromiseType) {
      throw unsendable('a promise');
    } else if (NodeType && v instanceof NodeType) {
      throw unsendable('a DOM node');
    } else {
      const tag = tagOf.call(v);
      if (tag === '[object Object]') {
        // Own enumerable members as they are, "__proto__" included; a
        // class's own toJSON does not decide what a call carries.
        out = '{';
        for (const key of keysOf(v)) {
          const m = v[key];
          const t = encode(m, depth + 1, heights, texts);
          if (typeof m === 'object' && m !== null && heights.get(m) >= height) height = heights.get(m) + 1;
          if (t !== undefined) out += (out.length === 1 ? '' : ',') + text(key) + ':' + t;
        }
        out += '}';
      } else if (tag === '[object Date]') {
        out = isFinite(dateTime.call(v)) ? text(dateText.call(v)) : 'null';
      } else {
        throw unsendable('an object of type ' + tag.slice(8, -1));
      }
    }
    heights.set(v, height);
    texts.set(v, out);
    return out;
  };
  // The maps of one call, emptied after it; a call made from inside another
  // one's reading (a getter that calls the host) gets its own.
  const sharedHeights = new MapType();
  const sharedTexts = new MapType();
  let reading = false;
  const tokenMember = '"token":' + stringify(token) + '}';
  // The message {cmd, args, token} as JSON text; the token is known text.
  const messageText = (cmd, args) => {
    const own = !reading;
    const heights = own ? sharedHeights : new MapType();
    const texts = own ? sharedTexts : new MapType();
    reading = true;
    try {
      const c = encode(cmd, 2, heights, texts);
      const a = args === undefined ? '{}' : encode(args, 2, heights, texts);
      return '{' + (c === undefined ? '' : '"cmd":' + c + ',') + (a === undefined ? '' : '"args":' + a + ',') + tokenMember;
    } finally {
      if (own) {
        reading = false;
        heights.clear();
        texts.clear();
      }
    }
  };
  const reason = (e) => {
    try {
      return e instanceof Refusal ? e.text : 'could not be read: ' + (e instanceof Error ? e.message : String(e));
    } catch {
      return 'could not be read';
    }
  };
  // An answer comes back as its JSON text after a mark no failure's text
  // starts with, through the reply's failure text (see the host's reply), so
  // that the host never makes a script value of it; a failure is its text.
  // The host never resolves a reply: one that resolves, or fails with no
  // text, is a reply that went wrong on the way (WebKit resolves with
  // nothing when it could not read the host's text), never an answer.
  const [codeAt, sliceOf] = [String.prototype.charCodeAt, String.prototype.slice];
  const nameOf = (cmd) => (typeof cmd === 'string' ? cmd : typeof cmd);
  const unreadable = (cmd) => new Error('command ' + nameOf(cmd) + " failed: the host's reply could not be read");
  const answerOrFailure = (e, cmd) => {
    const text = e !== null && typeof e === 'object' ? e.message : e;
    if (typeof text !== 'string') throw unreadable(cmd);
    if (codeAt.call(text, 0) === 1) return parse(sliceOf.call(text, 1));
    throw e;
  };
  // Every failure of a call is a rejection, none a throw.
  const call = (cmd, args) => {
    let message;
    try {
      message = messageText(cmd, args);
    } catch (e) {
      return reject(new Error('command ' + nameOf(cmd) + ' refused: its arguments ' + reason(e)));
    }
    return post(message).then(
      () => reject(unreadable(cmd)),
      (e) => answerOrFailure(e, cmd),
    );
  };
  const host = Object.freeze({
    call,
    values: Object.freeze()JS";
  // The JSON text stands as an object literal inside Object.freeze. The freeze is shallow, which
  // is enough because the values are strings.
  s += to_compact(v);
  // The property is defined last, when everything `call` uses is initialised, and page scripts can
  // neither reassign nor redefine it.
  s += R"JS(),
  });
  Object.defineProperty(window, '__ornaveHost', { value: host, writable: false, configurable: false, enumerable: false });
})();
)JS";
  return s;
}

// The script does nothing in a top frame; it is meant for a viewer nested in the page. `told` lets
// one message through: after a 12-page document has reported 12, a later error's 0 is dropped.
std::string pdf_viewer_script() {
  // The viewer announces itself with "webviewerloaded" before it starts; its
  // event bus says when the document is shown (its first page is in) or has
  // failed. What it told first stands: a failure after the pages came (a
  // later page that cannot be drawn) leaves the pages shown.
  std::string s = R"JS((() => {
  const top = window.top;
  if (!top || top === window) return;
  let told = false;
  const tell = (pages) => {
    if (told) return;
    told = true;
    top.postMessage({ pdfPages: pages }, )JS";
  // This is the target origin of postMessage: the browser delivers the count only if the top
  // window is at the own-page origin, so another page embedding the viewer learns nothing.
  s += to_compact(Json(std::string(kPageOrigin)));
  // The event handlers are attached once initializedPromise resolves, since they need the viewer's
  // event bus.
  s += R"JS();
  };
  document.addEventListener('webviewerloaded', () => {
    const app = window.PDFViewerApplication;
    if (!app) return;
    app.initializedPromise.then(() => {
      app.eventBus.on('documentloaded', () => tell(app.pagesCount));
      app.eventBus.on('documenterror', () => tell(0));
    });
  }, { once: true });
})();
)JS";
  return s;
}

// Callers need no failure path: either a token comes back or the process ends here, so the bridge
// never runs without one.
std::string new_bridge_token() {
  std::optional<std::string> t = token::make();
  if (!t) {
    // Standard error is not fully buffered, so the line gets out although abort does not unwind or
    // run exit handlers.
    std::fputs("bridge: no random source\n", stderr);
    std::abort();
  }
  return std::move(*t);
}

}  // namespace ornave::host
