"""The sidebar's conversation list in the real window, against the fake
service and its fake worker: two chats make two rows; a click on a row opens
that conversation; its right-click menu stays inside the window near the
corner; renaming through the menu reaches the worker and the worker's new
list relabels the row; deleting the conversation on screen clears the chat
and the row goes with the worker's next list; a report makes two sections,
and a collapsed one stays collapsed across a restart of the page. A long
title is cut after 40 characters, and each workspace lists its own chats."""

import json
import unittest

from signed_in import SignedInCase, wait_until


class ConversationListTest(SignedInCase):
    def rows(self):
        return self.q("return [...document.querySelectorAll('#convos .sb-row')]"
                      ".map(r => [r.dataset.id, r.textContent, r.classList.contains('active')])")

    def sent(self, type_):
        return [f['frame'] for f in self.svc.worker()['frames'] if f['frame'].get('type') == type_]

    def send_chat(self, text, replies):
        """Sends `text` and waits until the page shows `replies` answers."""
        super().send_chat(text)
        wait_until(lambda: self.q("return document.querySelectorAll('#msgs .msg.bot').length === %d && "
                                  "document.getElementById('step').textContent === ''" % replies),
                   what='reply to ' + text)

    def menu(self, conv_id, x, y):
        self.q("document.querySelector('.sb-row[data-id=\"%s\"]').dispatchEvent(new MouseEvent('contextmenu',"
               " {bubbles: true, cancelable: true, clientX: %s, clientY: %s}))" % (conv_id, x, y))
        return wait_until(lambda: self.q("return !!document.querySelector('.ctx-menu')"), what='menu')

    def test_open_rename_delete(self):
        c = self.sign_in()
        wait_until(lambda: self.q("return !!document.querySelector('#convos .sb-empty')"), what='empty list')

        # Two chats, each started from an empty chat view: two rows.
        self.send_chat('첫 질문', 1)
        self.q("document.getElementById('newchat').click()")
        self.send_chat('두 번째 질문', 1)
        wait_until(lambda: len(self.rows()) == 2, what='two rows')
        rows = self.rows()
        self.assertEqual([r[1] for r in rows], ['첫 질문', '두 번째 질문'])
        first, second = rows[0][0], rows[1][0]
        self.assertTrue(rows[1][2], 'the conversation just made is the active row')

        # A click on the first row opens it from the worker's history.
        self.q("document.querySelector('.sb-row[data-id=\"%s\"]').click()" % first)
        wait_until(lambda: self.q("return [...document.querySelectorAll('#msgs .msg.mine')]"
                                  ".map(b => b.textContent).join('|') === '첫 질문'"), what='first history')
        self.assertEqual([r[2] for r in self.rows()], [True, False])
        self.assertEqual(self.sent('convo_history')[-1], {'type': 'convo_history', 'conversationId': first})

        # Near the bottom right corner the menu is moved to stay 8 px inside.
        self.menu(first, 'window.innerWidth - 2', 'window.innerHeight - 2')
        box = self.q("const r = document.querySelector('.ctx-menu').getBoundingClientRect();"
                     "return [innerWidth - r.right, innerHeight - r.bottom, r.width, r.height]")
        self.assertGreater(box[2], 0)
        self.assertAlmostEqual(box[0], 8, delta=1)
        self.assertAlmostEqual(box[1], 8, delta=1)
        self.shot('conversation-menu')

        self.q("document.querySelector('.ctx-menu [data-act=\"rename\"]').click()")
        wait_until(lambda: self.q("const b = document.querySelector('.convo-rename-backdrop');"
                                  "return b && b.classList.contains('show') && "
                                  "document.activeElement === b.querySelector('input')"), what='rename dialog')
        self.assertFalse(self.q("return !!document.querySelector('.ctx-menu')"))
        self.assertEqual(self.q("return document.querySelector('.convo-rename-backdrop input').value"), '첫 질문')
        self.shot('conversation-rename')
        self.q("document.querySelector('.convo-rename-backdrop input').value = '  이름 바꾼 대화  ';"
               "document.querySelector('.convo-rename-backdrop [data-save]').click()")
        wait_until(lambda: self.rows()[0][1] == '이름 바꾼 대화', what='renamed row')
        self.assertEqual(self.sent('convo_rename'),
                         [{'type': 'convo_rename', 'conversationId': first, 'title': '이름 바꾼 대화'}])
        wait_until(lambda: self.q("return !document.querySelector('.convo-rename-backdrop')"),
                   what='rename dialog gone')

        # Deleting the conversation on screen clears the chat view.
        self.menu(first, 40, 40)
        self.q("document.querySelector('.ctx-menu [data-act=\"delete\"]').click()")
        wait_until(lambda: self.q("return !!document.querySelector('.convo-delete-backdrop.show')"),
                   what='delete dialog')
        self.assertEqual(self.q("return document.querySelector('.convo-delete-backdrop .approval-desc').textContent"),
                         "'이름 바꾼 대화' 대화를 삭제할까요? 되돌릴 수 없어요.")
        self.q("document.querySelector('.convo-delete-backdrop [data-ok]').click()")
        wait_until(lambda: [r[0] for r in self.rows()] == [second], what='row deleted')
        self.assertEqual(self.q("return document.getElementById('msgs').children.length"), 0)
        self.assertEqual(self.sent('convo_delete'), [{'type': 'convo_delete', 'conversationId': first}])
        self.assertEqual(self.rows(), [[second, '두 번째 질문', False]])

        # A report puts the list into two sections; a collapsed section stays
        # collapsed when the page starts again.
        # (A report is not adopted as the chat on screen: only its row shows.)
        self.q("document.getElementById('newchat').click()")
        self.q("const i = document.getElementById('inp'); i.value = '/report 주간 보고';"
               "i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))")
        wait_until(lambda: len(self.rows()) == 2, what='report row')
        self.assertEqual(self.heads(), [['reports', 'true'], ['chats', 'true']])
        self.assertTrue(self.rows()[0][0].startswith('nc_'))
        self.shot('conversation-sections')
        self.q("document.querySelector('.sb-section[data-section=\"chats\"]').click()")
        self.assertEqual(self.heads(), [['reports', 'true'], ['chats', 'false']])
        self.assertEqual([r[1] for r in self.rows()], ['/report 주간 보고'])
        c.driver.refresh()
        c.wait_for_page()
        wait_until(lambda: self.heads() == [['reports', 'true'], ['chats', 'false']], what='restored sections')
        self.assertEqual([r[1] for r in self.rows()], ['/report 주간 보고'])

    def test_long_titles_and_workspaces(self):
        self.sign_in()
        wait_until(lambda: self.q("return !!document.querySelector('#convos .sb-empty')"), what='empty list')

        # A title is the first 40 characters of the first message, never a
        # cut inside a character.
        long_text = '한국어로 길게 적은 첫 질문입니다 ' * 4
        self.send_chat(long_text, 1)
        wait_until(lambda: len(self.rows()) == 1, what='the row of the long chat')
        ws2_row = self.rows()[0]
        self.assertEqual(ws2_row[1], long_text[:40])

        # Each workspace has a list of its own.
        self.q("document.querySelector('#sbws .sb-ws-row[data-switch=\"ws-1\"]').click()")
        wait_until(lambda: self.q("return !!document.querySelector('#app .shell #convos')") and
                   self.q("return !!document.querySelector('#convos .sb-empty')"), what='the other workspace')
        self.send_chat('다른 워크스페이스의 질문', 1)
        wait_until(lambda: [r[1] for r in self.rows()] == ['다른 워크스페이스의 질문'], what='only its own chat')
        self.q("document.querySelector('#sbws .sb-ws-row[data-switch=\"ws-2\"]').click()")
        wait_until(lambda: [r[0] for r in self.rows()] == [ws2_row[0]], what='the first workspace\'s list')

    def heads(self):
        return self.q("return [...document.querySelectorAll('#convos .sb-section')]"
                      ".map(h => [h.dataset.section, h.getAttribute('aria-expanded')])")


if __name__ == '__main__':
    unittest.main(verbosity=2)
