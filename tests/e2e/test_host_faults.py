"""What the page, a service answer or the web view's own navigation could do
to the host, in the real window: answers and bridge arguments nested far too
deep, arguments the page cannot send, top-frame navigations away from the
own page, and WebKit's child processes inheriting the host's sockets."""

import os
import time
import unittest

from signed_in import FakeServiceProcess, ServiceClientCase, wait_until

W = {'jwt': 'tok', 'orgId': 'w 1'}
DEPTH = 100000
DEEP = '[' * DEPTH + ']' * DEPTH

# Runs in the page: args nested `depth` levels deep, built without recursion.
NESTED = """
let v = 1;
for (let i = 0; i < arguments[0]; i++) v = [v];
return v;
"""


class HostFaultsTest(ServiceClientCase):
    profile = 'org'

    @classmethod
    def setUpClass(cls):
        cls.svc = FakeServiceProcess('org', scenario={'routes': [
            {'method': 'GET', 'path': '/api/org/positions', 'status': 200, 'body': DEEP,
             'headers': {'Content-Type': 'application/json'}},
            {'method': 'GET', 'path': '/api/org/departments/deep', 'status': 200, 'body': '{"a":' + DEEP + '}',
             'headers': {'Content-Type': 'application/json'}},
        ]})
        try:
            from harness import Client
            cls.c = Client(extra_env=cls.svc.env()).start()
            cls.c.wait_for_page()
        except Exception:
            cls.svc.stop()
            raise

    def page_call(self, cmd, args_js):
        """A bridge call whose arguments the page builds with `args_js`; how it
        settled and how long that took in the page (ms)."""
        return self.c.async_script("""const done = arguments[0];
            const args = (() => { %s })();
            const t0 = performance.now();
            window.__ornaveHost.call(%r, args).then(
              (v) => done({ ok: v === undefined ? null : v, ms: performance.now() - t0 }),
              (e) => done({ error: e.message, ms: performance.now() - t0 }))""" % (args_js, cmd))

    def test_answers_nested_too_deep_reject_as_bodies_that_are_not_json(self):
        cases = [
            ('get_positions', W),
            ('get_department_detail', {**W, 'deptId': 'deep'}),
        ]
        for cmd, args in cases:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.c.call(cmd, args), {'error': 'error decoding response body'})
                # The next call is served as usual.
                self.assertEqual(self.c.call('get_my_dept_ids', W), {'ok': ['d1']})

    def test_arguments_nested_too_deep_or_unsendable_reject_at_once(self):
        build = lambda depth: 'let v = 1; for (let i = 0; i < %d; i++) v = [v]; return {v};' % depth
        deep = "refused: its arguments are nested more than 256 levels deep"
        cases = [
            (build(DEPTH), deep),
            (build(255), deep),
            ('const o = {}; o.self = o; return o;', deep),
            ('return {f: () => 1};', 'refused: its arguments hold a function, which cannot be sent to the host'),
            ('return {s: Symbol("x")};', 'refused: its arguments hold a symbol, which cannot be sent to the host'),
            ('return {n: [document.body]};', 'refused: its arguments hold a DOM node, which cannot be sent to the host'),
            ('return {p: Promise.resolve(1)};', 'refused: its arguments hold a promise, which cannot be sent to the host'),
            # The arguments themselves, and flat ones with one bad member.
            ('return () => 1;', 'refused: its arguments hold a function, which cannot be sent to the host'),
            ('return Promise.resolve(1);', 'refused: its arguments hold a promise, which cannot be sent to the host'),
            ('return document.body;', 'refused: its arguments hold a DOM node, which cannot be sent to the host'),
            ('return [1, "a", Symbol("x")];', 'refused: its arguments hold a symbol, which cannot be sent to the host'),
            ('return {a: 1, b: null, f() {}};', 'refused: its arguments hold a function, which cannot be sent to the host'),
        ]
        for js, text in cases:
            with self.subTest(args=js[:40]):
                got = self.page_call('rec_stop', js)
                self.assertEqual(got.get('error'), 'command rec_stop ' + text)
                self.assertLess(got['ms'], 2000)
        # At the bound the arguments go through; shared (not cyclic) parts too.
        self.assertEqual(self.page_call('rec_stop', build(254)).get('ok', 'x'), None)
        self.assertEqual(self.page_call('rec_stop', 'const x = {a: [1]}; return {p: x, q: [x, x]};').get('ok', 'x'), None)

    def test_arguments_arrive_as_the_host_always_read_them(self):
        # Arguments travel as the JSON text the page script reads from them.
        # A class's own toJSON must not decide what a call carries.
        w = 'jwt: %r, orgId: %r, deptId: "d1"' % (W['jwt'], W['orgId'])
        plain = self.page_call('get_department_detail', 'return {%s};' % w)
        self.assertNotIn('error decoding', str(plain))
        shaped = self.page_call('get_department_detail',
                                'class A { constructor() { Object.assign(this, {%s}); } '
                                'toJSON() { return {jwt: 1}; } } return new A();' % w)
        plain.pop('ms'), shaped.pop('ms')
        self.assertEqual(shaped, plain)
        # JSON has no BigInt.
        big = self.page_call('rec_stop', 'return {n: 1n};')
        big.pop('ms')
        self.assertEqual(big, {'error': 'command rec_stop refused: its arguments hold a BigInt, which cannot be sent to the host'})

    def test_messages_nested_too_deep_are_refused_by_the_host(self):
        # Past the page's own check, straight on the channel.
        got = self.c.async_script("""const done = arguments[1];
            let v = 1;
            for (let i = 0; i < arguments[0]; i++) v = [v];
            window.webkit.messageHandlers.ornave.postMessage({ cmd: 'rec_stop', args: { v } })
              .then((r) => done({ ok: r }), (e) => done({ error: e.message }))""", 5000)
        self.assertEqual(got, {'error': 'invalid bridge message: nested more than 256 levels deep'})
        self.assertEqual(self.c.call('rec_stop'), {'ok': None})

    def test_top_frame_navigations_away_from_the_own_page_are_refused(self):
        targets = ['about:blank', 'about:srcdoc', 'view-source:ornave://localhost/index.html', 'about:gpu',
                   'data:text/html,<p>x']
        for target in targets:
            with self.subTest(target=target):
                self.c.script('window.__stays = 1; location.href = arguments[0]', target)
                time.sleep(0.7)
                self.assertEqual(self.c.script('return location.href'), 'ornave://localhost/index.html')
                self.assertEqual(self.c.script('return window.__stays'), 1)  # the same document, not a reload
                self.assertEqual(self.c.call('rec_stop'), {'ok': None})

    # Known fault: WebKitGTK's navigation decision does not say which frame
    # navigates, so the refusal of about:blank that keeps the top frame on
    # the own page also refuses a frame's later navigation to about:blank
    # (only a frame's first empty document is made without a decision). This
    # check fails, and so reports it, once the frames get their document.
    @unittest.expectedFailure
    def test_frames_inside_the_page_still_get_their_empty_documents(self):
        # A new frame's first empty document is complete at once: it is marked
        # (the document: the frame's window lives on into the next one), so
        # that only the document the navigation loads counts.
        self.c.script("""const f = document.createElement('iframe');
            f.id = 'blank-frame';
            document.body.appendChild(f);
            f.contentDocument.__first = 1;
            f.src = 'about:blank';""")
        wait_until(lambda: self.c.script("""const f = document.getElementById('blank-frame');
            return !!f.contentDocument && f.contentDocument.__first === undefined &&
                   f.contentDocument.readyState === 'complete'"""), what='the frame\'s new empty document')
        self.c.script("document.getElementById('blank-frame').remove()")

    def test_webkit_child_processes_inherit_no_socket_of_the_host(self):
        client = client_pid(self.c)
        children = [p for p in all_pids() if ppid(p) == client]
        self.assertTrue(children, 'no WebKit child process found')
        host_sockets = sockets_of(client)
        # The listeners and the sockets of the transfer drivers and their
        # connections are all among them: a child that holds any socket of
        # the host's inherited it.
        self.assertTrue(host_sockets & listening_inodes(), 'the host holds no listening socket')
        for child in children:
            with self.subTest(child=comm(child)):
                self.assertEqual(sockets_of(child) & host_sockets, set())


def all_pids():
    return [int(p) for p in os.listdir('/proc') if p.isdigit()]


def ppid(pid):
    try:
        with open('/proc/%d/stat' % pid) as f:
            return int(f.read().rsplit(')', 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def comm(pid):
    with open('/proc/%d/comm' % pid) as f:
        return f.read().strip()


def client_pid(client):
    """The client process: the child of the harness's wrapper script."""
    wrapper = client._wrapper
    for p in all_pids():
        try:
            with open('/proc/%d/cmdline' % p, 'rb') as f:
                args = f.read().split(b'\0')
        except OSError:
            continue
        if wrapper.encode() in args:
            kids = [k for k in all_pids() if ppid(k) == p]
            if kids:
                return kids[0]
    raise AssertionError('client process not found')


def sockets_of(pid):
    out = set()
    fd_dir = '/proc/%d/fd' % pid
    for fd in os.listdir(fd_dir):
        try:
            link = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if link.startswith('socket:['):
            out.add(link[8:-1])
    return out


def listening_inodes():
    out = set()
    for table in ('/proc/net/tcp', '/proc/net/tcp6'):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == '0A':  # LISTEN
                    out.add(fields[9])
    return out


if __name__ == '__main__':
    unittest.main()
