"""What the real-window tests against the fake service share: the standalone
fake service (with its fake worker for the signed-in page), a client per test
class (ServiceClientCase) or a private profile per test with the e-mail
sign-in and a few page helpers (SignedInCase).

    class MyTest(SignedInCase):
        def test_x(self):
            self.sign_in()
            self.click('#notifbell')
            wait_until(lambda: self.q("return !!document.querySelector('.notif-panel')"), what='panel')

Clicks and typing go in by script: WebDriver's own key and pointer input
trips the sanitized build inside WebKit (an "invalid vptr" in JavaScriptCore).
The session entry in the test keyring is the product's single one, so these
tests run one at a time (RESOURCE_LOCK ornave_keyring in CMakeLists.txt).
"""

import json
import os
import shutil
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.request

from harness import Client, private_env, temp_dir

FAKE_SERVICE = os.environ.get('ORNAVE_FAKE_SERVICE', '')


def wait_until(fn, timeout=60, what='condition'):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = fn()
            if last:
                return last
        except Exception as e:  # the page may be reloading or busy
            last = e
        time.sleep(0.05)
    raise AssertionError('timed out waiting for %s (last: %r)' % (what, last))


class FakeServiceProcess:
    """The standalone fake service with the given profiles (and its fake
    worker with `worker=True`, and the routes of a `scenario` dict, see
    tests/fake_service/scenario.h), ended by closing its standard input."""

    def __init__(self, *profiles, worker=False, scenario=None):
        args = [FAKE_SERVICE]
        for p in profiles:
            args += ['--profile', p]
        if worker:
            args.append('--worker')
        self._scenario_file = None
        if scenario is not None:
            with tempfile.NamedTemporaryFile('w', suffix='.json', prefix='ornave-scenario-', delete=False) as f:
                json.dump(scenario, f)
            self._scenario_file = f.name
            args += ['--scenario', f.name]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ready = json.loads(self.proc.stdout.readline())
        self.base_url = self.ready['base_url']
        self.ca_file = self.ready['ca_file']
        self._tls = ssl.create_default_context(cafile=self.ca_file)

    def env(self):
        """What a test-hook client needs to talk to this service (and worker)."""
        out = {'ORNAVE_TEST_SERVICE_URL': self.base_url, 'ORNAVE_TEST_CA_FILE': self.ca_file}
        if 'worker_url' in self.ready:
            out.update({'ORNAVE_TEST_WORKER_URL': self.ready['worker_url'],
                        'ORNAVE_TEST_TLS_CERT': self.ready['server_cert']})
        return out

    def request(self, path, method='GET'):
        req = urllib.request.Request(self.base_url + path, method=method, data=b'' if method == 'POST' else None)
        with urllib.request.urlopen(req, context=self._tls) as r:
            return json.load(r)

    def requests(self):
        """Every request the service received: {method, target, headers, body}."""
        return self.request('/__fake/requests')

    def forget_requests(self):
        self.request('/__fake/requests', 'DELETE')

    def worker(self):
        """{"frames": [{"conn", "frame"}...], "tokens": [...]} of the fake worker."""
        return self.request('/__fake/worker/frames')

    def drop(self):
        """Cuts every socket of the fake worker, as a dropped connection would."""
        self.request('/__fake/worker/drop', 'POST')

    def post(self, path, body):
        """POSTs `body` (a dict) as JSON; gives the answer's JSON."""
        req = urllib.request.Request(self.base_url + path, data=json.dumps(body).encode(), method='POST',
                                     headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(req, context=self._tls) as r:
            return json.load(r)

    def push(self, frame):
        """Has the fake worker send `frame` (a dict) on every open socket."""
        self.post('/__fake/worker/push', frame)

    def hold(self, method, path):
        """Holds the answers to `method` `path` from now on, each until released."""
        self.post('/__fake/hold', {'method': method, 'path': path})

    def release(self, method, path, end=False):
        """Lets the held answers that wait go (with `end`, later ones are not
        held); gives how many went."""
        return self.post('/__fake/release', {'method': method, 'path': path, 'end': end})['released']

    def waiting(self, method, path):
        """How many answers to `method` `path` are held now."""
        return sum(h['waiting'] for h in self.request('/__fake/holds') if (h['method'], h['path']) == (method, path))

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        if self._scenario_file:
            os.unlink(self._scenario_file)


class ServiceClientCase(unittest.TestCase):
    """One fake service with `profile` and one client talking to it, for the
    whole class."""

    profile = 'auth'
    scenario = None  # routes of the fake service's own, as a scenario dict
    worker = False  # True: with the fake worker, whose certificate the web view then trusts too

    @classmethod
    def client_env(cls):
        return cls.svc.env()

    @classmethod
    def setUpClass(cls):
        cls.svc = FakeServiceProcess(cls.profile, worker=cls.worker, scenario=cls.scenario)
        try:
            cls.c = Client(extra_env=cls.client_env()).start()
            cls.c.wait_for_page()
        except Exception:
            cls.svc.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        cls.svc.stop()


class SignedInCase(unittest.TestCase):
    """A fake service with worker and a private profile per test; `self.c` is
    the running client once started."""

    profiles = ()  # fake-service profiles besides "auth"
    scenario = None  # routes of the fake service's own, as a scenario dict

    def setUp(self):
        self.svc = FakeServiceProcess('auth', *self.profiles, worker=True, scenario=self.scenario)
        self.root = temp_dir('ornave-e2e-')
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

    def q(self, js):
        """Runs `js` as a function body in the page; returns its value."""
        return self.c.script('return (function(){' + js + '})()')

    def text(self, selector):
        return self.q("const e = document.querySelector(%s); return e && e.textContent" % json.dumps(selector))

    def click(self, selector):
        self.assertTrue(self.q("const e = document.querySelector(%s); if (!e) return false; e.click(); return true"
                               % json.dumps(selector)), selector)

    def send_chat(self, text):
        """Types `text` into the composer and presses Enter."""
        self.q("const i = document.getElementById('inp'); i.value = %s;"
               "i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))" % json.dumps(text))

    def shot(self, name):
        # The page's fonts load on first use; wait for them before the picture.
        self.c.async_script("document.fonts.ready.then(() => requestAnimationFrame(() => arguments[0]()))")
        time.sleep(0.3)
        print('screenshot:', self.c.screenshot(name))

    def size_window(self, width, height):
        """Sizes the window as a user does; returns once the page has the new width."""
        self.c.driver.set_window_size(width, height)
        wait_until(lambda: self.q("return innerWidth") == width, what='the window at %d wide' % width)

    def chat_mode(self):
        """Leaves the chart or the agent view for the chat, where either is shown."""
        self.q("document.querySelector('.shell.dept') && document.getElementById('gridtoggle').click()")
        self.q("document.querySelector('.shell.agent') && document.getElementById('depttoggle').click()")
        wait_until(lambda: self.q("return !document.querySelector('.shell.dept, .shell.agent')"), what='chat mode')

    def switch_language(self, lang):
        """Switches the page's language the way a user does: account panel,
        settings, the language's row, back."""
        if self.q("return document.documentElement.lang").lower() == lang:
            return
        self.click('.sb-account')
        wait_until(lambda: self.q("return !!document.querySelector('.acct-item[data-act=\"settings\"]')"),
                   what='account panel')
        self.click('.acct-item[data-act="settings"]')
        wait_until(lambda: self.q("return !!document.querySelector('.settings-lang[data-lang=%s]')" % json.dumps(lang)),
                   what='settings page')
        self.click('.settings-lang[data-lang=%s]' % json.dumps(lang))
        wait_until(lambda: self.q("return document.documentElement.lang").lower() == lang, what='the page in ' + lang)
        self.click('#settings-back')

    def sign_in(self, on_sign_in_screen=None):
        """Starts the client without a stored session and signs in with the
        fake service's e-mail account; returns when the main window shows.
        `on_sign_in_screen()` runs while the sign-in screen is up."""
        c = self.start_client()
        # The keyring lives on the shared session bus: start without an entry.
        c.call('session_secret_delete')
        c.driver.refresh()
        c.wait_for_page()
        wait_until(lambda: self.q("return !!document.querySelector('#app .login #email-login')"),
                   what='sign-in screen')
        if on_sign_in_screen:
            on_sign_in_screen()
        self.q("document.getElementById('email-login').click();"
               "document.getElementById('em-input').value = 'kim@example.com';"
               "document.getElementById('pw-input').value = 'pw 1234';"
               "document.getElementById('pw-go').click()")
        wait_until(lambda: self.q("return !!document.querySelector('.shell #convos')"), what='main window')
        return c
