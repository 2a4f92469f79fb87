"""The page's update policy in the real window, against the standalone fake
service (profile "update": version 99.0.0 offered, its package too small to
pass the checks). At load the page checks and, with nobody typing on the
sign-in screen, installs at once; the install downloads the package, is
refused, and the running program is left as it was. With a settings page
on screen a later check shows the update row, and a click on it installs.
The test build has no update key: the client gets one made at test time,
and without it installs nothing and says so in the row. A package that is
slow to arrive keeps each install running well past its download request."""

import hashlib
import subprocess
import sys
import tempfile
import time
import unittest

from harness import BINARY
from signed_in import ServiceClientCase

MANIFEST = '/desktop/portable-latest.json'
PACKAGE = '/desktop/tidewren-linux-x86_64'
SETTINGS = ('<div class="settings-page"><div class="settings-versions">'
            '<div class="settings-version app">app</div><div id="set-launcher" class="settings-version">launcher</div>'
            '</div></div>')


def digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def minisign_public_key():
    """The public line of a key pair made now (the secret half is not needed:
    the fake package fails the size check first)."""
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(['minisign', '-G', '-W', '-p', d + '/k.pub', '-s', d + '/k.sec'],
                       check=True, capture_output=True)
        with open(d + '/k.pub') as f:
            return f.read().splitlines()[1]


# Runs in the page before the settings page is drawn: notes every install
# that gives up (the page says so on the console only) and whether the update
# row was there by then. The row is drawn by the focus check in the same step
# in which that check starts its install or joins the running one, so a
# give-up noted with the row there is the last install that was running.
WATCH_INSTALLS = """
window.__installEnds = [];
const warn = console.warn;
console.warn = (...a) => {
  if (String(a[0]).startsWith('[install_update]')) window.__installEnds.push(!!document.getElementById('set-update'));
  warn.apply(console, a);
};
"""


# The window's focus check runs at most once in ten minutes, and a real focus
# (the window shown, the driver starting its session) may already have used
# it before the settings page was drawn, sooner or later depending on the
# machine's load. The page's clock stands past that gap for the test's own
# focus only, so that one always checks.
FOCUS_PAST_THE_GAP = """
const now = Date.now;
Date.now = () => now.call(Date) + 11 * 60 * 1000;
try { window.dispatchEvent(new Event('focus')); } finally { Date.now = now; }
"""

# Notes each update check that failed, with its text (the page says so on the
# console only).
WATCH_CHECKS = """
if (!window.__checkFailures) {
  window.__checkFailures = [];
  const warn = console.warn;
  console.warn = (...a) => {
    if (String(a[0]).startsWith('[autoUpdate]')) window.__checkFailures.push(String(a[1]));
    warn.apply(console, a);
  };
}
"""


def open_settings_and_focus(case, expected):
    """Draws a settings page, lets the window's focus check run and waits
    until the update row reads `expected` (text, class, class of the row
    before it): a row drawn while the load's install is still under way reads
    as an update on offer until the install's refusal is known. A check that
    fails (a manifest fetch past its limit on a starved machine) is followed
    by the next focus, as the page's own later checks would follow it; the
    failures are reported, and a row that never comes names them."""
    c = case.c
    c.script(WATCH_CHECKS)
    c.script("document.body.insertAdjacentHTML('beforeend', arguments[0])", SETTINGS)
    c.script(FOCUS_PAST_THE_GAP)
    deadline = time.monotonic() + 120  # generous: a loaded machine with the sanitizers is slow
    row, failures = None, []
    while time.monotonic() < deadline:
        row = c.script("const r = document.getElementById('set-update');"
                       "return r && [r.textContent, r.className, r.previousElementSibling.className];")
        if row == expected:
            break
        now_failed = c.script("return window.__checkFailures")
        if len(now_failed) > len(failures):
            failures = now_failed
            sys.stderr.write('update check failed, focusing again: %s\n' % failures[-1])
            c.script(FOCUS_PAST_THE_GAP)
        time.sleep(0.1)
    case.assertEqual(row, expected, 'the update row; failed checks: %r' % failures)


class UpdatePolicyTest(ServiceClientCase):
    profile = 'update'
    with_key = True

    @classmethod
    def client_env(cls):
        env = dict(super().client_env(), ORNAVE_TEST_UPDATE_MANIFEST_URL=cls.svc.base_url + MANIFEST)
        if cls.with_key:
            env['ORNAVE_TEST_UPDATE_PUBLIC_KEY'] = minisign_public_key()
        return env

    @classmethod
    def setUpClass(cls):
        cls.binary_digest = digest(BINARY)
        super().setUpClass()

    def targets(self):
        return [r['target'].split('?')[0] for r in self.svc.requests() if r['method'] == 'GET']

    def wait_for_downloads(self, n, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.targets().count(PACKAGE) >= n:
                return
            time.sleep(0.1)
        self.fail('expected %d package downloads, saw %r' % (n, self.targets()))

    def settled_downloads(self, quiet=1.5, timeout=20):
        """The package download count once no request came for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        seen, since = len(self.targets()), time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.1)
            now = len(self.targets())
            if now != seen:
                seen, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                break
        return self.targets().count(PACKAGE)

    def test_1_load_checks_and_installs_without_replacing_the_program(self):
        self.wait_for_downloads(1)
        seen = self.targets()
        # check_update and install_update each fetch the manifest afresh.
        self.assertGreaterEqual(seen.count(MANIFEST), 2)
        self.assertLess(seen.index(MANIFEST), seen.index(PACKAGE))
        self.assertIsNone(self.c.exit_code(timeout=1))
        self.assertEqual(digest(BINARY), self.binary_digest)

    def test_2_settings_row_offers_the_update_and_a_click_installs(self):
        c = self.c
        c.script(WATCH_INSTALLS)
        expected = ['→ v99.0.0 업데이트 · 재시작', 'settings-version update', 'settings-version app']
        open_settings_and_focus(self, expected)

        # The focus check starts an install of its own (nobody is typing) or
        # joins the load's one if that still runs; a click meanwhile would
        # join it too. Wait until the last of them has given up.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and True not in c.script("return window.__installEnds"):
            time.sleep(0.1)
        self.assertIn(True, c.script("return window.__installEnds"), 'the installs before the click gave up')
        before = self.targets().count(PACKAGE)
        c.script("document.getElementById('set-update').click()")
        self.wait_for_downloads(before + 1)
        self.assertIsNone(c.exit_code(timeout=1))
        self.assertEqual(digest(BINARY), self.binary_digest)


class NoUpdateKeyTest(UpdatePolicyTest):
    with_key = False

    def test_1_load_checks_and_installs_without_replacing_the_program(self):
        # install_update refuses before it fetches anything: the manifest of
        # the load's check is the only request.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and MANIFEST not in self.targets():
            time.sleep(0.1)
        self.assertIn(MANIFEST, self.targets())
        self.settled_downloads()
        self.assertNotIn(PACKAGE, self.targets())
        self.assertIsNone(self.c.exit_code(timeout=1))

    def test_2_settings_row_offers_the_update_and_a_click_installs(self):
        c = self.c
        expected = ['이 빌드에서는 업데이트를 사용할 수 없습니다', 'settings-version off', 'settings-version app']
        open_settings_and_focus(self, expected)
        self.settled_downloads()
        seen = len(self.targets())
        c.script("document.getElementById('set-update').click()")
        time.sleep(1.5)
        self.assertEqual(len(self.targets()), seen, 'a click installs nothing')
        self.assertNotIn(PACKAGE, self.targets())
        self.assertEqual(digest(BINARY), self.binary_digest)



class SlowDownloadTest(UpdatePolicyTest):
    """The same with a package that takes seconds to arrive, as on a loaded
    machine: every install outlives the moment its download was asked for,
    the load's one even the first test."""
    scenario = {'routes': [{'method': 'GET', 'path': PACKAGE, 'delay_ms': 5000, 'body': 'tiny'}]}


if __name__ == '__main__':
    unittest.main()
