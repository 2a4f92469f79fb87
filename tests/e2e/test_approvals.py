"""An approval request in the real window, against the fake service and its
fake worker: the worker asks for an approval, the dialog shows at once with
the request's summary and the bell counts it; approving sends the decision
back on the main socket, closes the dialog and clears the badge."""

import unittest

from signed_in import SignedInCase, wait_until


class ApprovalTest(SignedInCase):
    def test_approve_sends_the_decision(self):
        c = self.sign_in()

        # The scripted chat makes the worker ask for an approval.
        self.send_chat('/approval')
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
