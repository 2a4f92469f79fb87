"""The window when its web process ends (a crash, an out-of-memory kill): the
own page comes back, signed in from the credential store as at start-up; an
end again soon after shows a plain error page whose button loads the page.

WebKit ends a driver's session when the page's process ends, so the client
runs here without a driver once signed in: the fake worker sees the page
come back signed in (a new connection, which only a signed-in page makes),
the client's log says
what the window did, and the error page's button is pressed through the X
server (Tab to the button, Enter)."""

import os
import signal
import threading
import unittest

from harness import Client, end, launch
from signed_in import SignedInCase, wait_until
from test_host_faults import all_pids, ppid
from test_script_dialogs import X

XK_TAB = 0xff09
XK_RETURN = 0xff0d
BUTTON_BLUE = 0x0915FF
RELOADED = 'ORNAVE_LOG host: the page\'s web process ended: it crashed; loading the page again'
ERROR_PAGE = ('ORNAVE_LOG host: the page\'s web process ended: it crashed; it ended twice in a short time, '
              'showing the error page')


def web_processes(client):
    out = []
    for p in all_pids():
        if ppid(p) != client:
            continue
        try:
            with open('/proc/%d/cmdline' % p, 'rb') as f:
                if b'WebKitWebProcess' in f.read():
                    out.append(p)
        except OSError:
            pass
    return out


class PageRecoveryTest(SignedInCase):

    def setUp(self):
        super().setUp()
        self.proc = None
        self.lines = []

    def tearDown(self):
        if self.proc is not None:
            end(self.proc)
        # The session entry is the product's single one: gone for the next test.
        self.start_client()
        super().tearDown()

    def start_signed_in_without_driver(self, **env):
        self.sign_in()
        self.c.stop()
        self.c = None
        env = dict(self.env, ORNAVE_TEST_LOG='1', **env)
        self.proc = launch(env)
        threading.Thread(target=self._read_log, daemon=True).start()
        self.wait_new_page(self.worker_connections(), 'the page signed in')

    def _read_log(self):
        for line in self.proc.stderr:
            self.lines.append(line.decode('utf-8', 'replace').rstrip('\n'))

    def worker_connections(self):
        return {f['conn'] for f in self.svc.worker()['frames']}

    def wait_new_page(self, seen, what):
        """Waits for a worker connection not in `seen`: a page started signed in."""
        return wait_until(lambda: self.worker_connections() - seen, timeout=60, what=what)

    def kill_web_process(self, not_before=()):
        """SIGKILLs the page's web process (one not in `not_before`); returns its pids."""
        pids = wait_until(lambda: [p for p in web_processes(self.proc.pid) if p not in not_before],
                          what='the web process')
        for p in pids:
            os.kill(p, signal.SIGKILL)
        return pids

    def test_the_page_comes_back_signed_in(self):
        self.start_signed_in_without_driver()
        seen = self.worker_connections()
        self.kill_web_process()
        wait_until(lambda: RELOADED in self.lines, what='the reload in the log')
        self.wait_new_page(seen, 'the page back, signed in')
        self.assertIsNone(self.proc.poll())

    def test_a_second_quick_end_shows_the_error_page_whose_button_loads_the_page(self):
        # Two ends count as quick within ten minutes here, so that the page
        # can be seen back between them however busy the machine is.
        self.start_signed_in_without_driver(ORNAVE_TEST_RECOVERY_WINDOW_S='600')
        seen = self.worker_connections()
        self.kill_web_process()
        seen |= self.wait_new_page(seen, 'the page back, signed in')
        self.kill_web_process()
        wait_until(lambda: ERROR_PAGE in self.lines, what='the error page in the log')
        self.assertEqual(self.lines.count(RELOADED), 1)
        seen |= self.worker_connections()
        x = X()
        try:
            window = wait_until(lambda: [w for w, t, owner in x.windows() if t and not owner], what='the window')[0]
            # The error page is drawn once the window is white with the
            # button's blue on it (the last frame of the page before has its
            # own background).
            def error_page_drawn():
                colours = x.colours(window)
                return colours and colours[0] == 0xFFFFFF and BUTTON_BLUE in colours
            wait_until(error_page_drawn, timeout=60, what='the error page drawn')
            x.press(window, XK_TAB)
            x.press(window, XK_RETURN)
        finally:
            x.close()
        self.wait_new_page(seen, 'the page back, signed in')
        self.assertIsNone(self.proc.poll())

if __name__ == '__main__':
    unittest.main()
