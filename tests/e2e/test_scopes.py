"""What the page started for a workspace or a session, in the real window,
against the standalone fake service and its fake worker: after a workspace
switch the old workspace's scope owns nothing (its socket closed, its
keep-alive and unread poll stopped, its message panel's timers and
listener gone) while the new one has its own; after
sign-out neither the session's nor the workspace's scope owns anything, the
socket is closed, and the main layout's Shift+Tab listener no longer
answers."""

import unittest

from signed_in import SignedInCase, wait_until

OPEN = 1
CLOSED = 3


class ScopesTest(SignedInCase):
    def probe(self, name):
        """Takes the scopes and the main socket of now under `name`."""
        self.q("window.__scopeProbes = window.__scopeProbes || {};"
               "window.__scopeProbes[%r] = window.__ornaveTestScopes()" % name)

    def owned(self, name):
        return self.q("return window.__scopeProbes[%r].owned()" % name)

    def socket_state(self, name):
        return self.q("return window.__scopeProbes[%r].socketState()" % name)

    def linked(self, name):
        """True once the probe's workspace has an open socket with its
        keep-alive and unread poll."""
        self.probe(name)
        o = self.owned(name)['workspace']
        return self.socket_state(name) == OPEN and o['sockets'] == 1 and o['timers'] >= 2

    def shift_tab_taken(self):
        return self.q("const e = new KeyboardEvent('keydown', {key: 'Tab', shiftKey: true, bubbles: true, cancelable: true});"
                      "document.dispatchEvent(e); return e.defaultPrevented")

    def open_messages(self, name):
        """Opens the direct-message panel: its scope, with the list's timer
        and the visibility listener, sits under the workspace's."""
        self.q("document.getElementById('dmbtn').click()")

        def panel_running():
            self.probe(name)
            return self.owned(name)['workspace']['children'] >= 1 and self.q("return !!document.getElementById('dmthreads')")
        wait_until(panel_running, what='the message panel open')

    def test_nothing_of_an_ended_scope_runs(self):
        self.sign_in()
        wait_until(lambda: self.linked('first'), what='the first workspace linked')
        self.assertEqual(self.owned('first')['session']['listeners'], 1)  # the layout's Shift+Tab
        self.open_messages('first')

        # A switch: the first workspace owns nothing any more, the second its own link.
        self.q("window.__ornaveTestSwitchWorkspace('ws-1')")  # the panel covers the switcher
        wait_until(lambda: self.owned('first')['ended'] == [False, True], what='the first workspace ended')
        wait_until(lambda: self.linked('second'), what='the second workspace linked')
        first = self.owned('first')['workspace']
        self.assertEqual([first['timers'], first['listeners'], first['sockets'], first['children'], first['other']],
                         [0, 0, 0, 0, 0])
        self.assertEqual(self.socket_state('first'), CLOSED)

        # Sign-out: neither the session nor its workspace owns anything.
        self.open_messages('second')
        self.q("window.__ornaveTestSignOut()")
        wait_until(lambda: self.q("return !!document.querySelector('#app .login')"), what='sign-in screen')
        after = self.owned('second')
        self.assertEqual(after['ended'], [True, True])
        for scope in ('session', 'workspace'):
            self.assertEqual(sum(after[scope].values()), 0, scope)
        self.assertEqual(self.socket_state('second'), CLOSED)
        self.assertFalse(self.shift_tab_taken())


if __name__ == '__main__':
    unittest.main(verbosity=2)
