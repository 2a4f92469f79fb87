"""The page bridge: own commands, host facilities, and who may call."""

import http.server
import threading
import time
import unittest

from harness import Client


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = Client().start()
        cls.c.wait_for_page()

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()

    def test_calls_resolve_and_bad_names_or_arguments_reject_with_their_text(self):
        cases = [
            ('rec_stop', {}, {'ok': None}),
            ('rec_Stop', {}, {'error': 'command rec_Stop not found'}),
            (' rec_stop', {}, {'error': 'command  rec_stop not found'}),
            ('app|version', {}, {'ok': '0.1.73'}),
            ('window|set_title', {'title': 5},
             {'error': 'invalid args `title` for command `window|set_title`: expected a string, found a number'}),
            ('window|set_title', {}, {'error': 'invalid args `title` for command `window|set_title`: missing required key title'}),
            ('window|close', {}, {'error': "window|close not allowed: the page's grant does not include this command"}),
            ('dialog|save', {}, {'error': "dialog|save not allowed: the page's grant does not include this command"}),
        ]
        for cmd, args, want in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(self.c.call(cmd, args), want)

    def test_set_title_changes_the_window_title(self):
        self.assertEqual(self.c.call('window|set_title', {'title': 'ORNAVE 채팅'}), {'ok': None})
        self.assertEqual(self.c.call('window|title'), {'ok': 'ORNAVE 채팅'})
        self.c.call('window|set_title', {'title': 'ORNAVE'})

    def test_the_channel_without_the_token_is_refused(self):
        # What a frame of another origin could do: it shares the message
        # channel but not the token of the top-frame script.
        result = self.c.async_script("""const done = arguments[0];
            window.webkit.messageHandlers.ornave.postMessage({ cmd: 'rec_stop', args: {} })
              .then((v) => done({ ok: v }), (e) => done({ error: e.message }))""")
        self.assertEqual(result, {'error': "command rec_stop refused: the call does not come from the application's own page"})
        self.assertEqual(self.c.script('return Object.getOwnPropertyDescriptor(window, "__ornaveHost").writable'), False)

    def test_many_concurrent_calls_each_settle_once(self):
        result = self.c.async_script("""const done = arguments[0];
            const calls = [];
            for (let i = 0; i < 500; i++) calls.push(window.__ornaveHost.call(i % 2 ? 'rec_stop' : 'nope_' + i, {}).then(() => 'ok', (e) => e.message));
            Promise.all(calls).then(done)""")
        self.assertEqual(len(result), 500)
        self.assertEqual(result[1], 'ok')
        self.assertEqual(result[2], 'command nope_2 not found')

    def test_the_top_frame_does_not_leave_the_own_origin(self):
        hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                body = b'<p>elsewhere'
                self.send_response(200)
                self.send_header('Content-Type', 'text/html')
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            self.c.script("location.href = arguments[0]", 'http://127.0.0.1:%d/away' % server.server_port)
            deadline = time.monotonic() + 60
            while not hits and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.5)
            self.assertEqual(hits, ['/away'])  # the navigation was really tried
            self.assertEqual(self.c.script('return location.href'), 'ornave://localhost/index.html')
            self.assertEqual(self.c.call('rec_stop'), {'ok': None})
        finally:
            server.shutdown()


if __name__ == '__main__':
    unittest.main()
