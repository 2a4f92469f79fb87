"""An approval request in the real window, against the fake service and its
fake worker: the worker asks for an approval, the dialog shows at once with
the request's summary and the bell counts it; approving sends the decision
back on the main socket, closes the dialog and clears the badge."""

import shutil
import tempfile
import unittest

from harness import Client, private_env
from test_main_road import FakeServiceWithWorker, wait_until


class ApprovalTest(unittest.TestCase):
    def setUp(self):
        self.svc = FakeServiceWithWorker()
        self.root = tempfile.mkdtemp(prefix='ornave-approval-')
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

    def q(self, js):
        return self.c.script('return (function(){' + js + '})()')

    def test_approve_sends_the_decision(self):
        self.c = c = Client(env=dict(self.env)).start()
        c.wait_for_page()
        c.call('session_secret_delete')
        c.driver.refresh()
        c.wait_for_page()
        wait_until(lambda: self.q("return !!document.querySelector('#app .login #google')"), what='sign-in screen')
        self.q("document.getElementById('email-login').click()")
        self.q("document.getElementById('em-input').value = 'kim@example.com';"
               "document.getElementById('pw-input').value = 'pw 1234';"
               "document.getElementById('pw-go').click()")
        wait_until(lambda: self.q("return !!document.querySelector('.shell #inp')"), what='chat view')

        # The scripted chat makes the worker ask for an approval.
        self.q("const i = document.getElementById('inp'); i.value = '/approval';"
               "i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))")
        wait_until(lambda: self.q("const b = document.querySelector('.approval-backdrop');"
                                  "return !!b && b.classList.contains('show')"), what='approval dialog')
        self.assertEqual(self.q("return document.querySelector('.approval-summary').textContent"),
                         'Copy the invoices\nto the shared drive')
        self.assertEqual(self.q("return document.querySelector('.approval-card').getAttribute('role')"), 'dialog')
        self.assertEqual(self.q("const b = document.getElementById('notifbadge'); return [b.hidden, b.textContent]"),
                         [False, '1'])
        # Shown means on screen: faded in, the card laid out over the window.
        wait_until(lambda: self.q("const b = document.querySelector('.approval-backdrop');"
                                  "const r = b.querySelector('.approval-card').getBoundingClientRect();"
                                  "return getComputedStyle(b).opacity === '1' && r.width > 300 && r.height > 100"),
                   what='dialog faded in')
        print('screenshot:', c.screenshot('approval-dialog'))

        self.q("document.getElementById('approval-approve').click()")
        decision = wait_until(lambda: next((f['frame'] for f in self.svc.worker()['frames']
                                            if f['frame'].get('type') == 'approval_decision'), None),
                              what='decision on the socket')
        self.assertEqual(decision, {'type': 'approval_decision', 'id': 'apr-1', 'approve': True, 'approved': True,
                                    'orgId': 'ws-2'})
        self.assertFalse(self.q("return !!document.querySelector('.approval-backdrop')"))
        # The worker's answer (nothing pending) and the hidden decision agree.
        wait_until(lambda: self.q("return document.getElementById('notifbadge').hidden"), what='badge cleared')

        # The bell's panel lists nothing now.
        self.q("document.getElementById('notifbell').click()")
        wait_until(lambda: self.q("return !!document.querySelector('.notif-panel .notif-empty')"),
                   what='empty notification panel')


if __name__ == '__main__':
    unittest.main(verbosity=2)
