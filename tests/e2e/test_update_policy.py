"""The page's update policy in the real window, against the standalone fake
service (profile "update": version 99.0.0 offered, its package too small to
pass the checks). At load the page checks and, with nobody typing on the
sign-in screen, installs at once; the install downloads the package, is
refused, and the running program is left as it was. With a settings page
on screen a later check shows the update row, and a click on it installs."""

import hashlib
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


class UpdatePolicyTest(ServiceClientCase):
    profile = 'update'

    @classmethod
    def client_env(cls):
        return dict(super().client_env(), ORNAVE_TEST_UPDATE_MANIFEST_URL=cls.svc.base_url + MANIFEST)

    @classmethod
    def setUpClass(cls):
        cls.binary_digest = digest(BINARY)
        super().setUpClass()

    def targets(self):
        return [r['target'].split('?')[0] for r in self.svc.requests() if r['method'] == 'GET']

    def wait_for_downloads(self, n, timeout=20):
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
        c.script("document.body.insertAdjacentHTML('beforeend', arguments[0])", SETTINGS)
        c.script("window.dispatchEvent(new Event('focus'))")
        deadline = time.monotonic() + 20
        row = None
        while time.monotonic() < deadline and not row:
            row = c.script("const r = document.getElementById('set-update');"
                           "return r && [r.textContent, r.className, r.previousElementSibling.className];")
            time.sleep(0.1)
        self.assertEqual(row, ['→ v99.0.0 업데이트 · 재시작', 'settings-version update', 'settings-version app'])

        # The focus check may have started an install of its own (nobody is
        # typing); a click meanwhile joins it. Wait until it has given up.
        before = self.settled_downloads()
        c.script("document.getElementById('set-update').click()")
        self.wait_for_downloads(before + 1)
        self.assertIsNone(c.exit_code(timeout=1))
        self.assertEqual(digest(BINARY), self.binary_digest)


if __name__ == '__main__':
    unittest.main()
