"""Real-window test harness for the ORNAVE client.

Starts the real client (a test build) under the display and session bus of
tests/ci/services.sh, drives it with WebKitWebDriver through python3-selenium,
and calls the page bridge from inside the page.

    from harness import Client, launch, private_env

    with Client() as c:                        # private HOME/XDG, driven window
        c.wait_for_page()
        c.call('rec_stop')                     # -> {'ok': None}
        c.call('window|set_title', {'title': 'x'})   # host facility key
        c.call('nope')                         # -> {'error': 'command nope not found'}
        c.script('return document.title')      # synchronous script in the page
        c.async_script('arguments[0](42)')     # script that answers through its callback
        c.screenshot('window')                 # PNG under $ORNAVE_E2E_OUT
        c.driver                               # the selenium WebDriver, for anything else
    # leaving the block ends the driver and the client

    proc = launch(env=c.env)                   # the client started directly (no driver)

Environment: ORNAVE_BINARY (the client, set by ctest), ORNAVE_E2E_OUT (where
screenshots go, set by ctest to a folder in the build tree), DISPLAY and
DBUS_SESSION_BUS_ADDRESS (from tests/ci/services.sh).

Every process started here is ended here, by its own handle; nothing is
killed by name.
"""

import atexit
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import warnings

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

BINARY = os.environ.get('ORNAVE_BINARY', '')
OUT = os.environ.get('ORNAVE_E2E_OUT', os.path.join(os.getcwd(), 'e2e-out'))
DRIVER = shutil.which('WebKitWebDriver') or '/usr/bin/WebKitWebDriver'
# selenium 4.8 warns about its own capability conversion on every session.
warnings.filterwarnings('ignore', category=DeprecationWarning, module='selenium')


def private_env(root):
    """An environment whose HOME and XDG folders live under `root`."""
    env = dict(os.environ)
    for name, sub in (('HOME', 'home'), ('XDG_DATA_HOME', 'data'), ('XDG_CONFIG_HOME', 'config'),
                      ('XDG_CACHE_HOME', 'cache')):
        env[name] = os.path.join(root, sub)
        os.makedirs(env[name], exist_ok=True)
    env.setdefault('NO_AT_BRIDGE', '1')
    # GTK's own input method, whatever else is installed (ibus would be GTK's
    # choice once it is, and a test that wants it says so: input_methods.py).
    env['GTK_IM_MODULE'] = 'gtk-im-context-simple'
    # The page checks for updates at load; a closed loopback port keeps every
    # real-window test away from the published manifest.
    env.setdefault('ORNAVE_TEST_UPDATE_MANIFEST_URL', 'https://127.0.0.1:9/desktop/portable-latest.json')
    return env


def temp_dir(prefix):
    """A folder of this run, removed when the test process ends, however its
    tests ended; an early removal by the caller is fine too."""
    path = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, path, True)
    return path


def holds_within(pred, timeout):
    """Whether `pred()` comes true within `timeout` seconds (polled)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return True
        time.sleep(0.05)
    return bool(pred())


def launch(env, args=(), binary=None, **popen):
    """Starts the client directly (no driver); returns the Popen."""
    return subprocess.Popen([binary or BINARY, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            **popen)


def end(proc, timeout=10):
    """Ends a process started here: SIGTERM, then SIGKILL; returns its code."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
    return proc.wait()


# Runs inside the page: one bridge call, settled as {ok} or {error}.
_CALL = """
const [cmd, args, done] = arguments;
const host = window.__ornaveHost;
if (!host) { done({ error: 'no host channel' }); return; }
host.call(cmd, args).then((v) => done({ ok: v === undefined ? null : v }),
                          (e) => done({ error: e instanceof Error ? e.message : String(e) }));
"""


class Client:
    """The client driven by WebKitWebDriver. `unique=True` keeps the
    single-instance guard on (so a second launch hands over to it); the default
    runs it beside any other instance."""

    def __init__(self, unique=False, env=None, extra_env=None):
        self._root = temp_dir('ornave-e2e-')
        self.env = env or private_env(self._root)
        if extra_env:
            self.env.update(extra_env)
        self._unique = unique
        # The driver starts (and reaps) the client; a small wrapper records the
        # client's exit code so that tests can read it (exit_code()).
        self._exit_file = os.path.join(self._root, 'exit-code')
        self._wrapper = os.path.join(self._root, 'client.sh')
        with open(self._wrapper, 'w') as f:
            f.write('#!/bin/sh\n"$ORNAVE_REAL_BINARY" "$@"\necho $? > "$ORNAVE_EXIT_FILE"\n')
        os.chmod(self._wrapper, 0o755)
        self.env['ORNAVE_REAL_BINARY'] = BINARY
        self.env['ORNAVE_EXIT_FILE'] = self._exit_file
        self.driver = None
        self._service = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        options = Options()
        options.binary_location = self._wrapper
        options.add_argument('--automation=unique' if self._unique else '--automation')
        # The driver compares it with the name the client reports.
        options.set_capability('browserName', 'ORNAVE')
        # The driver starts the client itself, with the driver's environment.
        self._service = Service(executable_path=DRIVER, env=self.env, log_path=os.path.join(self._root, 'driver.log'))
        self._service.start()
        # The driver waits for good for a client that ended before its
        # session began (it could not start): the session is asked for on a
        # thread of its own, and the client's end fails the test at once,
        # with what the client said, instead of at the test's time limit.
        made = {}

        def ask():
            try:
                made['driver'] = webdriver.Remote(command_executor=self._service.service_url, options=options)
            except Exception as e:  # handed to the caller below
                made['error'] = e

        asking = threading.Thread(target=ask, daemon=True)
        asking.start()
        while asking.is_alive():
            asking.join(0.1)
            if asking.is_alive() and self._ended():
                self._service.stop()
                self._service = None
                asking.join(30)
                with open(os.path.join(self._root, 'driver.log'), errors='replace') as f:
                    said = f.read().strip()
                raise AssertionError('the client ended before its session began: ' + said)
        if 'error' in made:
            raise made['error']
        self.driver = made['driver']
        self.driver.set_script_timeout(60)
        return self

    def driver_pid(self):
        """The driver's process, whose child the client is."""
        return self._service.process.pid

    def _ended(self):
        try:
            with open(self._exit_file) as f:
                return bool(f.read().strip())
        except FileNotFoundError:
            return False

    def stop(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:  # the client may be gone already (a test closed it)
                pass
            self.driver = None
        if self._service is not None:
            self._service.stop()
            self._service = None
        shutil.rmtree(self._root, ignore_errors=True)

    def exit_code(self, timeout=60):
        """The client's exit code once it has ended (None if it has not)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(self._exit_file) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        return None

    def wait_for_page(self, timeout=60):
        """Waits until the own page has loaded and the host channel is there."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self.script("return document.readyState === 'complete' && !!window.__ornaveHost"):
                    return
            except Exception:
                pass
            time.sleep(0.05)
        raise AssertionError('the page did not load')

    def script(self, js, *args):
        return self.driver.execute_script(js, *args)

    def async_script(self, js, *args):
        return self.driver.execute_async_script(js, *args)

    def call(self, cmd, args=None):
        """One bridge call from the page: {'ok': value} or {'error': text}."""
        return self.async_script(_CALL, cmd, {} if args is None else args)

    def screenshot(self, name):
        os.makedirs(OUT, exist_ok=True)
        path = os.path.join(OUT, name + '.png')
        self.driver.save_screenshot(path)
        return path


def dump(value):
    return json.dumps(value, sort_keys=True)
