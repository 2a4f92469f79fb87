"""Streamed replies in the real window, against the fake service and its fake
worker: a reply that streams while another conversation is shown keeps the
pieces that came meanwhile, stays out of the conversation on screen, is not
ended by that conversation's reply of the same stream id, and shows once and
whole, after the history, when its conversation is shown again."""

import json
import unittest

from signed_in import SignedInCase, wait_until

REPLY_SHOWN = '안녕하세요. 무엇을 도와드릴까요? This reply is streamed piece by piece.'


class StreamedRepliesTest(SignedInCase):
    def bubbles(self, kind):
        return self.q("return [...document.querySelectorAll('#msgs .msg.%s')].map(b => b.textContent)" % kind)

    def open_row(self, convo, question):
        """Clicks the row of `convo` and waits until its history is drawn."""
        self.click('.sb-row[data-id="%s"]' % convo)
        wait_until(lambda: self.q("const r = document.querySelector('.sb-row.active');"
                                  "return r && r.dataset.id === %s && !document.querySelector('#msgs .msg-skel')"
                                  % json.dumps(convo)) and self.bubbles('mine') == [question],
                   what='history of ' + convo)

    def chat(self, text):
        self.send_chat(text)
        wait_until(lambda: self.bubbles('bot') == [REPLY_SHOWN] and self.text('#step') == '',
                   what='reply to ' + text)

    def test_a_reply_streams_while_another_conversation_is_shown(self):
        self.sign_in()
        self.chat('첫 질문')
        self.q("document.getElementById('newchat').click()")
        self.chat('두 번째 질문')
        rows = wait_until(lambda: (lambda r: len(r) == 2 and r)(
            self.q("return [...document.querySelectorAll('#convos .sb-row')].map(r => r.dataset.id)")), what='two rows')
        first, second = rows

        def piece(convo, delta=None):
            frame = {'type': 'chat_chunk', 'conversationId': convo, 'streamId': 'live'}
            frame.update({'delta': delta} if delta is not None else {'done': True})
            self.svc.push(frame)

        self.open_row(first, '첫 질문')
        piece(first, 'P1 ')
        wait_until(lambda: self.bubbles('bot')[-1] == 'P1', what='the first piece')

        # The second conversation is shown; the first one's reply goes on, and
        # the second gets (and ends) a reply of its own with the same stream
        # id. Frames arrive in order: once B shows, P2 and P3 came before it.
        self.open_row(second, '두 번째 질문')
        piece(first, 'P2 ')
        piece(first, 'P3 ')
        piece(second, 'B')
        piece(second)
        wait_until(lambda: self.bubbles('bot')[-1] == 'B', what="the second conversation's reply")
        self.assertEqual(self.bubbles('bot'), [REPLY_SHOWN, 'B'])

        # Back in the first: its history, then the reply with every piece so
        # far; the second's end did not end it.
        self.open_row(first, '첫 질문')
        self.assertEqual(self.bubbles('bot'), [REPLY_SHOWN, 'P1 P2 P3'])
        self.shot('streamed-reply-shown-again')
        piece(first, 'P4')
        piece(first)
        wait_until(lambda: self.bubbles('bot')[-1] != 'P1 P2 P3', what='the last piece')
        self.assertEqual(self.bubbles('bot'), [REPLY_SHOWN, 'P1 P2 P3 P4'])


if __name__ == '__main__':
    unittest.main(verbosity=2)
