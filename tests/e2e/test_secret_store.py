"""The session secret in the real window while the keyring daemon does not
answer (stopped with SIGSTOP): the window goes on answering script calls and
drawing while the secret calls wait, and once the daemon goes on each call
settles once, in the order made, the get reading what the set stored."""

import os
import signal
import subprocess
import unittest

from harness import Client, holds_within

# Starts a set and then a get without waiting for them; their settlements are
# recorded in the order they come.
_START = """
window.__secretAnswers = [];
const host = window.__ornaveHost;
const record = (name) => [(v) => window.__secretAnswers.push([name, { ok: v === undefined ? null : v }]),
                          (e) => window.__secretAnswers.push([name, { error: String(e && e.message || e) }])];
host.call('session_secret_set', { value: 'after-stop' }).then(...record('set'));
host.call('session_secret_get', {}).then(...record('get'));
return true;
"""


def keyring_pid():
    """The process that owns the Secret Service's name on the test bus."""
    out = subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
                          '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID',
                          'org.freedesktop.secrets'], capture_output=True, text=True, timeout=10, check=True).stdout
    return int(out.strip().strip('(),').split()[-1])  # "(uint32 1234,)"


def is_stopped(pid):
    with open(f'/proc/{pid}/stat') as f:
        stat = f.read()
    return stat[stat.rindex(')') + 2] == 'T'


class SecretStoreTest(unittest.TestCase):
    def test_a_stopped_keyring_holds_the_calls_not_the_window(self):
        with Client() as c:
            c.wait_for_page()
            self.assertEqual(c.call('session_secret_set', {'value': 'before-stop'}), {'ok': None})
            pid = keyring_pid()
            os.kill(pid, signal.SIGSTOP)
            try:
                self.assertTrue(holds_within(lambda: is_stopped(pid), 60))
                self.assertTrue(c.script(_START))
                # While the calls wait, the window answers a script call, a
                # host call and a screenshot; the calls are still pending
                # after each.
                self.assertEqual(c.script('return window.__secretAnswers.length'), 0)
                self.assertEqual(c.call('window|set_title', {'title': 'ORNAVE'}), {'ok': None})
                self.assertTrue(c.driver.get_screenshot_as_png())
                self.assertEqual(c.script('return window.__secretAnswers'), [])
            finally:
                os.kill(pid, signal.SIGCONT)
            self.assertTrue(holds_within(lambda: len(c.script('return window.__secretAnswers')) >= 2, 60))
            # A later call goes through the same queue: once it has answered,
            # a second settlement of the earlier ones would have come.
            self.assertEqual(c.call('session_secret_get'), {'ok': 'after-stop'})
            self.assertEqual(c.script('return window.__secretAnswers'),
                             [['set', {'ok': None}], ['get', {'ok': 'after-stop'}]])
            self.assertEqual(c.call('session_secret_delete'), {'ok': None})


if __name__ == '__main__':
    unittest.main()
