"""The main road in the real window, against the standalone fake service and
its fake worker: no session -> sign-in screen; e-mail sign-in -> chat view
with the workspace name; a message -> streamed reply revealed; the worker
drops the socket -> the page reconnects without redrawing; restart -> the
session comes back from the keyring and the last screen shows at once;
sign-out -> sign-in screen with the language kept."""

import json
import os
import shutil
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.request

from harness import Client, private_env

FAKE_SERVICE = os.environ.get('ORNAVE_FAKE_SERVICE', '')
REPLY = '**안녕하세요.** 무엇을 도와드릴까요? This reply is streamed piece by piece.'
REPLY_SHOWN = '안녕하세요. 무엇을 도와드릴까요? This reply is streamed piece by piece.'


class FakeServiceWithWorker:
    def __init__(self):
        self.proc = subprocess.Popen([FAKE_SERVICE, '--profile', 'auth', '--worker'], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.ready = json.loads(self.proc.stdout.readline())
        self.base_url = self.ready['base_url']
        self._tls = ssl.create_default_context(cafile=self.ready['ca_file'])

    def env(self):
        return {'ORNAVE_TEST_SERVICE_URL': self.base_url, 'ORNAVE_TEST_CA_FILE': self.ready['ca_file'],
                'ORNAVE_TEST_WORKER_URL': self.ready['worker_url'], 'ORNAVE_TEST_TLS_CERT': self.ready['server_cert']}

    def _req(self, path, method='GET'):
        req = urllib.request.Request(self.base_url + path, method=method, data=b'' if method == 'POST' else None)
        with urllib.request.urlopen(req, context=self._tls) as r:
            return json.load(r)

    def worker(self):
        return self._req('/__fake/worker/frames')

    def drop(self):
        self._req('/__fake/worker/drop', 'POST')

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def wait_until(fn, timeout=15, what='condition'):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = fn()
            if last:
                return last
        except Exception as e:  # the page may be reloading
            last = e
        time.sleep(0.05)
    raise AssertionError('timed out waiting for %s (last: %r)' % (what, last))


class MainRoadTest(unittest.TestCase):
    def setUp(self):
        self.svc = FakeServiceWithWorker()
        self.root = tempfile.mkdtemp(prefix='ornave-road-')
        self.env = private_env(self.root)
        self.env.update(self.svc.env())
        self.c = None

    def tearDown(self):
        if self.c is not None:
            try:
                self.c.call('session_secret_delete')
            except Exception:
                pass
            self.c.stop()
        self.svc.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def start_client(self):
        self.c = Client(env=dict(self.env)).start()
        self.c.wait_for_page()
        return self.c

    def shot(self, name):
        # The page's fonts load on first use; wait for them before the picture.
        self.c.async_script("document.fonts.ready.then(() => requestAnimationFrame(() => arguments[0]()))")
        time.sleep(0.3)
        print('screenshot:', self.c.screenshot(name))

    def q(self, js):
        return self.c.script('return (function(){' + js + '})()')

    def test_main_road(self):
        c = self.start_client()
        # The keyring lives on the shared session bus: start without an entry.
        c.call('session_secret_delete')
        c.driver.refresh()
        c.wait_for_page()

        wait_until(lambda: self.q("return !!document.querySelector('#app .login #google')"), what='sign-in screen')
        self.shot('main-road-sign-in')

        self.q("document.getElementById('email-login').click()")
        # Typing goes in by script: WebDriver's key input makes the sanitized
        # build trip over WebKit's own script contexts (an "invalid vptr" in
        # JavaScriptCore's shared_ptr release).
        self.q("document.getElementById('em-input').value = 'kim@example.com';"
               "document.getElementById('pw-input').value = 'pw 1234';"
               "document.getElementById('pw-go').click()")
        desc = wait_until(lambda: self.q("const d = document.querySelector('.shell #empty .empty-desc');"
                                         "return d && d.textContent"), what='chat view')
        self.assertIn('Lighthouse', desc)
        self.assertEqual(c.call('session_secret_get'), {'ok': 'jwt-kim'})

        self.q("const i = document.getElementById('inp'); i.value = '첫 질문';"
               "i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))")
        wait_until(lambda: self.q("const b = [...document.querySelectorAll('#msgs .msg.bot')].pop();"
                                  "return b && b.textContent === %s" % json.dumps(REPLY_SHOWN)), what='streamed reply')
        self.assertEqual(self.q("return [...document.querySelectorAll('#msgs .msg.mine')].map(b => b.textContent)"),
                         ['첫 질문'])
        self.assertEqual(self.q("return document.querySelector('#msgs .msg.bot strong').textContent"), '안녕하세요.')
        self.assertEqual(self.q("return document.getElementById('step').textContent"), '')
        wait_until(lambda: self.q("return document.getElementById('convos').textContent === '첫 질문'"),
                   what='conversation list')
        self.shot('main-road-chat')

        sent = [f['frame'] for f in self.svc.worker()['frames'] if f['conn'] == 1]
        self.assertEqual([f['type'] for f in sent[:2]], ['register', 'convo_list'])
        chat = next(f for f in sent if f['type'] == 'chat')
        self.assertEqual((chat['text'], chat['orgId'], chat['conversationId']), ('첫 질문', 'ws-2', ''))

        # The worker drops the socket: a new one with a new token, no redraw.
        self.q("document.querySelector('.shell').dataset.mark = 'kept'")
        self.svc.drop()
        w = wait_until(lambda: (lambda w: len(w['tokens']) >= 2 and w)(self.svc.worker()), what='reconnection')
        wait_until(lambda: [f['frame']['type'] for f in self.svc.worker()['frames'] if f['conn'] == 2][:2]
                   == ['register', 'convo_list'], what='register on the new socket')
        self.assertEqual(w['tokens'], ['wt-ws-2', 'wt-ws-2'])
        self.assertEqual(self.q("return document.querySelector('.shell').dataset.mark"), 'kept')

        # Restart: the session comes back from the keyring; the cached screen
        # shows without signing in.
        c.stop()
        self.c = None
        c = self.start_client()
        wait_until(lambda: self.q("return !!document.querySelector('.shell #convos')"), timeout=5,
                   what='restored main window')
        self.assertIn('첫 질문', self.q("return document.getElementById('convos').textContent"))
        self.assertFalse(self.q("return !!document.querySelector('.login')"))
        wait_until(lambda: len(self.svc.worker()['tokens']) >= 3, what='resumed socket')

        # Sign-out: back to the sign-in screen; the language stays.
        lang = self.q("return localStorage.getItem('tw_lang')")
        self.assertTrue(lang)
        c.async_script("window.__ornaveTestSignOut().then(arguments[0])")
        wait_until(lambda: self.q("return !!document.querySelector('#app .login')"), what='sign-in after sign-out')
        self.assertEqual(self.q("return localStorage.getItem('tw_lang')"), lang)
        self.assertEqual(self.q("return ['tw_org','tw_ws','tw_name','tw_email'].map(k => localStorage.getItem(k))"),
                         [None, None, None, None])
        self.assertEqual(c.call('session_secret_get'), {'ok': None})


if __name__ == '__main__':
    unittest.main(verbosity=2)
