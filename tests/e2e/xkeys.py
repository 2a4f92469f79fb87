"""Keys as a keyboard sends them: XTest events from `xdotool key`, which go
through the X server, GTK and the web view like a real key press, unlike
script-dispatched KeyboardEvents (which skip GTK's own translation of a key,
Shift+Tab to ISO_Left_Tab for one).

XTest keys go to the window that has the X input focus. Other real-window
tests share the test display and map windows of their own, so a test that
types gets a display of its own (PrivateDisplay); its client is started with
that DISPLAY and focused before each key.

WebKit draws the keyboard focus (`:focus`, `:focus-visible`, every ring) only
while its window has the X input focus; the element keeps the focus
(`document.activeElement`) meanwhile. So a test that reads how the focus is
drawn owns its display too (OwnDisplay), and gives its window the input focus
before each reading.

    class MyTest(OwnDisplay, SignedInCase): ...   # self.keys, self.display

    with PrivateDisplay() as x:
        c = Client(extra_env={'DISPLAY': x.display, ...}).start()
        keys = XKeys(x.display)
        keys.press('shift+Tab')             # xdotool key names, one chord
        keys.press('Menu', 'shift+F10')     # several, in order

Every process started here is ended here, by its own handle.
"""

import os
import shutil
import subprocess
import tempfile
import time

XDOTOOL = shutil.which('xdotool') or '/usr/bin/xdotool'
XVFB = shutil.which('Xvfb') or '/usr/bin/Xvfb'
XMESSAGE = shutil.which('xmessage') or '/usr/bin/xmessage'
UBSAN_SUPP = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'dm_media', 'ubsan_webkit.supp')


class PrivateDisplay:
    """An Xvfb of this test alone (its number chosen by the server)."""

    def __init__(self, size='1040x720x24'):
        self._size = size
        self.proc = None
        self.display = None

    def __enter__(self):
        read, write = os.pipe()
        self._log = log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([XVFB, '-displayfd', str(write), '-screen', '0', self._size, '-nolisten', 'tcp',
                                      '-noreset'], pass_fds=(write,), stdout=log, stderr=log)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.proc.wait(10)
            log.seek(0)
            raise AssertionError('Xvfb did not start: ' + log.read().decode(errors='replace'))
        self.display = ':' + number
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()


class XKeys:
    """Presses keys in the client's window on `display` (the only client
    there, so its visible top-level window is the one to type into)."""

    def __init__(self, display):
        self.env = dict(os.environ, DISPLAY=display)

    def _xdotool(self, *args):
        return subprocess.run([XDOTOOL, *args], env=self.env, check=True, capture_output=True, text=True).stdout

    def window(self, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            found = subprocess.run([XDOTOOL, 'search', '--onlyvisible', '--name', '.'], env=self.env,
                                   capture_output=True, text=True).stdout.split()
            if found:
                return found[0]
            if time.monotonic() > deadline:
                raise AssertionError('no client window on the display')
            time.sleep(0.1)

    def focus_window(self, window=None):
        """Gives `window` (else the client's) the X input focus: with no
        window manager, nobody else does."""
        self._xdotool('windowfocus', '--sync', window or self.window())

    def press(self, *chords):
        # `key` without --window sends through XTest (--window would send
        # synthetic events, which GTK treats differently).
        self.focus_window()
        for chord in chords:
            self._xdotool('key', chord)


class OwnDisplay:
    """Mixed in before SignedInCase: the client runs on a PrivateDisplay of
    the test's own, where no other test's window takes the input focus;
    `self.keys` types there."""

    def setUp(self):
        super().setUp()
        self.display = PrivateDisplay()
        self.display.__enter__()
        self.env['DISPLAY'] = self.display.display
        ubsan = self.env.get('UBSAN_OPTIONS', '')
        self.env['UBSAN_OPTIONS'] = ubsan + (':' if ubsan else '') + 'suppressions=' + os.path.abspath(UBSAN_SUPP)
        self.keys = XKeys(self.display.display)

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            self.display.__exit__(None, None, None)


class StrayWindow:
    """Another client's window on `display` that takes the X input focus, as
    any program the user starts does. Ended by its own handle."""

    def __init__(self, display):
        self.keys = XKeys(display)
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen([XMESSAGE, '-geometry', '120x40+0+0', '-title', 'stray', 'stray'],
                                     env=self.keys.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while True:
            found = subprocess.run([XDOTOOL, 'search', '--onlyvisible', '--name', '^stray$'], env=self.keys.env,
                                   capture_output=True, text=True).stdout.split()
            if found:
                break
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError('the stray window did not show')
            time.sleep(0.1)
        self.keys.focus_window(found[0])
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
