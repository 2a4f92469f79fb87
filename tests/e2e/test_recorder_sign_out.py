"""A sign-out while the recorder panel's start is still on its way, in the real
window: the fake service holds the meeting's join answer back, the user signs
out meanwhile, and the start that lands after the sign-out must not leave the
microphone on. The meeting it joined is left and ended once, each request with
the token and workspace the meeting was made with (the page's own are empty by
then)."""

import unittest

from signed_in import wait_until
from test_recorder_panel import RecorderCase, meeting_requests

MEETING = '/api/gw/meetings/meet-1'
HELD_MS = 4000


class RecorderSignOutTest(RecorderCase):
    # The meeting's own path answers late (the join, and after it the leave
    # and the end, whose answers the panel does not read).
    scenario = {'routes': [{'method': 'POST', 'path': MEETING, 'delay_ms': HELD_MS,
                            'json': {'participantId': 'part-1', 'displayName': '김 테스트'},
                            'headers': {'Access-Control-Allow-Origin': '*'}}]}

    def test_a_sign_out_during_a_pending_start_leaves_the_recorder_stopped(self):
        self.sign_in()
        self.q("document.getElementById('recbtn').click()")
        wait_until(lambda: self.q("return !!document.getElementById('recstart')"), what='the panel')
        self.q("document.getElementById('rectitle').value = '주간 회의'; document.getElementById('recstart').click()")
        wait_until(lambda: any(t.startswith(MEETING + '?') and b == {'action': 'join'}
                               for m, t, a, b in meeting_requests(self.svc)), what='the join on its way')

        self.q("window.__ornaveTestSignOut()")
        wait_until(lambda: self.q("return !!document.querySelector('#app .login #email-login')"),
                   what='the sign-in screen')
        # The join lands after the sign-out; what the page does with it ends in
        # the meeting's end.
        wait_until(lambda: any(b == {'action': 'end'} for m, t, a, b in meeting_requests(self.svc)),
                   timeout=60, what="the meeting's end")
        self.assertIs(self.c.call('rec_status')['ok']['running'], False)
        self.assertEqual([(m, t, a, b) for m, t, a, b in meeting_requests(self.svc)], [
            ('POST', '/api/gw/meetings?ws=ws-2', 'Bearer jwt-kim', {'title': '주간 회의'}),
            ('POST', MEETING + '?ws=ws-2', 'Bearer jwt-kim', {'action': 'join'}),
            ('POST', MEETING + '?ws=ws-2', 'Bearer jwt-kim', {'action': 'leave', 'participantId': 'part-1'}),
            ('POST', MEETING + '?ws=ws-2', 'Bearer jwt-kim', {'action': 'end'}),
        ])


if __name__ == '__main__':
    unittest.main(verbosity=2)
