"""What a page call's arguments become on the way to the host, in the real
window: every kind of value settles the call once, with what the host read or
with a refusal that names what cannot be sent; what arrives is what the caller
wrote ("__proto__" keys included), lone surrogates arrive as U+FFFD, and text
the host cannot read as JSON is refused as such."""

import json
import unittest

from signed_in import ServiceClientCase, wait_until

W = {'jwt': 'tok', 'orgId': 'w 1'}
HOLD = 'command rec_stop refused: its arguments hold %s, which cannot be sent to the host'

# (name, the page's expression for `x` in rec_stop's {x}, how the call settles)
KINDS = [
    ('Event', 'new Event("x")', {'error': HOLD % 'an object of type Event'}),
    ('WeakMap', 'new WeakMap()', {'error': HOLD % 'an object of type WeakMap'}),
    ('WeakSet', 'new WeakSet()', {'error': HOLD % 'an object of type WeakSet'}),
    ('Map', 'new Map([[1, 2]])', {'error': HOLD % 'an object of type Map'}),
    ('Set', 'new Set([1])', {'error': HOLD % 'an object of type Set'}),
    ('arguments', '(function () { return arguments; })(1, 2)', {'error': HOLD % 'an object of type Arguments'}),
    ('generator', '(function* () { yield 1; })()', {'error': HOLD % 'an object of type Generator'}),
    ('MessagePort', 'new MessageChannel().port1', {'error': HOLD % 'an object of type MessagePort'}),
    ('AbortController', 'new AbortController()', {'error': HOLD % 'an object of type AbortController'}),
    ('XMLHttpRequest', 'new XMLHttpRequest()', {'error': HOLD % 'an object of type XMLHttpRequest'}),
    ('Response', 'new Response("x")', {'error': HOLD % 'an object of type Response'}),
    ('Blob', 'new Blob(["x"])', {'error': HOLD % 'an object of type Blob'}),
    ('style', 'document.body.style', ('starts', 'command rec_stop refused: its arguments hold an object of type CSSStyle')),
    ('WeakRef', 'new WeakRef({})', {'error': HOLD % 'an object of type WeakRef'}),
    ('crypto', 'crypto', {'error': HOLD % 'an object of type Crypto'}),
    ('WebAssembly.Memory', 'new WebAssembly.Memory({ initial: 1 })', {'error': HOLD % 'an object of type WebAssembly.Memory'}),
    ('window', 'window', {'error': HOLD % 'an object of type Window'}),
    ('location', 'location', {'error': HOLD % 'an object of type Location'}),
    ('RegExp', '/x/', {'error': HOLD % 'an object of type RegExp'}),
    ('Error', 'new Error("e")', {'error': HOLD % 'an object of type Error'}),
    ('ArrayBuffer', 'new ArrayBuffer(4)', {'error': HOLD % 'an object of type ArrayBuffer'}),
    ('Uint8Array', 'new Uint8Array(4)', {'error': HOLD % 'an object of type Uint8Array'}),
    ('boxed string', 'new String("s")', {'error': HOLD % 'an object of type String'}),
    ('function', '() => 1', {'error': HOLD % 'a function'}),
    ('symbol', 'Symbol("s")', {'error': HOLD % 'a symbol'}),
    ('promise', 'Promise.resolve(1)', {'error': HOLD % 'a promise'}),
    ('DOM node', 'document.body', {'error': HOLD % 'a DOM node'}),
    ('BigInt', '5n', {'error': HOLD % 'a BigInt'}),
    ('BigInt inside', '{ body: { v: 5n } }', {'error': HOLD % 'a BigInt'}),
    ('cycle', '(() => { const o = {}; o.o = o; return o; })()',
     {'error': 'command rec_stop refused: its arguments are nested more than 256 levels deep'}),
    ('throwing getter', '({ get v() { throw new Error("boom"); } })',
     {'error': 'command rec_stop refused: its arguments could not be read: boom'}),
    ('revoked proxy', '(() => { const p = Proxy.revocable({}, {}); p.revoke(); return p.proxy; })()',
     ('starts', 'command rec_stop refused: its arguments could not be read: ')),  # then the engine's own text
    ('throwing proxy', 'new Proxy({}, { ownKeys() { throw new Error("keys"); } })',
     {'error': 'command rec_stop refused: its arguments could not be read: keys'}),
    # Plain values, and the ones read as plain values.
    ('plain', '{ a: [1, "b", null, true], c: { d: 1.5 } }', {'ok': None}),
    ('Proxy', 'new Proxy({ a: 1 }, {})', {'ok': None}),
    ('null prototype', 'Object.assign(Object.create(null), { a: 1 })', {'ok': None}),
    ('class instance', 'new (class A { constructor() { this.a = 1; } })()', {'ok': None}),
    ('Date', 'new Date(0)', {'ok': None}),
    ('changing getter', '(() => { let n = 0; return { get v() { n++; return n === 1 ? 1 : n === 2 ? 2n : () => 1; } }; })()',
     {'ok': None}),
    ('lone surrogate', '"a\\ud83d"', {'ok': None}),
]

# (name, the page's expression for provision_org's `proposal`, the body the
# service receives)
ARRIVALS = [
    ('__proto__ key', 'JSON.parse(\'{"__proto__": {"x": 1}, "a": 1}\')', {'__proto__': {'x': 1}, 'a': 1}),
    ('lone surrogates', '{ name: ("a".repeat(3) + "\\u{1F600}.m4a").slice(0, 4), ["k\\udc00"]: "\\ud800x" }',
     {'name': 'aaa\ufffd', 'k\ufffd': '\ufffdx'}),
    ('whole emoji', '{ name: "\\u{1F600}" }', {'name': '\U0001F600'}),
    ('class with toJSON', 'new (class A { constructor() { this.a = 1; } toJSON() { return 2; } })()', {'a': 1}),
    ('Date', '{ d: new Date(0), bad: new Date(NaN) }', {'d': '1970-01-01T00:00:00.000Z', 'bad': None}),
    ('changing getter', '(() => { let n = 0; return { get v() { n++; return n === 1 ? 1 : n === 2 ? 2n : () => 1; } }; })()',
     {'v': 1}),
    ('left out and null', '{ u: undefined, n: NaN, i: -Infinity, a: [undefined, 1] }', {'n': None, 'i': None, 'a': [None, 1]}),
    ('shared parts', '(() => { const x = { a: [1] }; return { p: x, q: [x, x] }; })()',
     {'p': {'a': [1]}, 'q': [{'a': [1]}, {'a': [1]}]}),
]


class BridgeArgumentsTest(ServiceClientCase):
    profile = 'org'

    def settle_all(self, calls):
        """Starts every call at once in the page ((name, cmd, args expression)
        each) and waits until each has settled; how each settled, every
        settlement kept, so a second one shows."""
        entries = ',\n'.join('[%s, %s, () => (%s)]' % (json.dumps(name), json.dumps(cmd), js) for name, cmd, js in calls)
        self.c.script("""
            const calls = [%s];
            const got = window.__settled = {};
            for (const [name, cmd, args] of calls) {
              const seen = got[name] = [];
              let p;
              try {
                p = window.__ornaveHost.call(cmd, args());
              } catch (e) {
                seen.push({ thrown: String(e && e.message) });
                continue;
              }
              p.then((v) => seen.push({ ok: v === undefined ? null : v }), (e) => seen.push({ error: e.message }));
            }""" % entries)
        # Each call takes milliseconds; the wait is only there to end a test
        # whose calls never settle.
        wait_until(lambda: self.c.script(
            'return Object.values(window.__settled).every((s) => s.length > 0)'), timeout=60, what='every call settled')
        # One more round trip, so a late second settlement would be seen.
        self.assertEqual(self.c.call('rec_stop'), {'ok': None})
        return self.c.script('return window.__settled')

    def test_every_kind_of_argument_settles_once_with_its_value_or_a_named_refusal(self):
        got = self.settle_all([(name, 'rec_stop', '{ x: %s }' % js) for name, js, _ in KINDS] +
                              [('the arguments themselves: ' + name, 'rec_stop', js) for name, js, _ in KINDS[:3]])
        for name, _, want in KINDS:
            with self.subTest(kind=name):
                self.assertEqual(len(got[name]), 1, got[name])
                if isinstance(want, tuple):
                    self.assertTrue(got[name][0].get('error', '').startswith(want[1]), got[name])
                else:
                    self.assertEqual(got[name][0], want)
        for name, _, want in KINDS[:3]:
            self.assertEqual(got['the arguments themselves: ' + name], [want])

    def test_what_arrives_is_what_the_caller_wrote(self):
        self.svc.forget_requests()
        got = self.settle_all([(name, 'provision_org', '{ jwt: "tok", orgId: "w 1", proposal: %s }' % js)
                               for name, js, _ in ARRIVALS])
        self.assertTrue(all(len(s) == 1 and 'ok' in s[0] for s in got.values()), got)
        bodies = [json.loads(r['body']) for r in self.svc.requests() if r['target'].startswith('/api/org/provision')]
        for name, _, want in ARRIVALS:
            with self.subTest(case=name):
                self.assertIn(want, bodies)
        self.assertEqual(len(bodies), len(ARRIVALS))

    def test_a_name_cut_inside_an_emoji_still_creates_the_workspace(self):
        got = self.settle_all([('cut', 'create_workspace', '{ jwt: "tok", name: ("a".repeat(119) + "\\u{1F600}").slice(0, 120) }')])
        self.assertEqual(got['cut'], [{'ok': 'ws-new'}])

    def test_text_the_host_cannot_read_as_json_is_refused_as_such(self):
        # Straight on the channel, past the page script: WebKit's own JSON of an
        # object holding a lone surrogate.
        got = self.c.async_script("""const done = arguments[0];
            window.webkit.messageHandlers.ornave.postMessage({ cmd: 'rec_stop', args: { s: '\\ud800' } })
              .then((v) => done({ ok: v }), (e) => done({ error: e.message }))""")
        self.assertEqual(got, {'error': 'invalid bridge message: not JSON text'})


if __name__ == '__main__':
    unittest.main()
