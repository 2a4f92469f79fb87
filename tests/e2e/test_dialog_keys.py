"""The keyboard in every dialog of the signed-in window, one table: opening
moves the focus inside and shows it as keyboard focus (`:focus-visible`
matches the focused control), Tab and Shift+Tab go round the dialog's
controls and wrap at both ends with the focus shown on each, Escape closes
the dialog, and the focus goes back to what had it before. The delete dialog
opens with Cancel focused; the approval dialog, which appears on its own,
focuses its card so that a stray Enter decides nothing.

Keys go in by script (see signed_in.py), so the dialogs' own keyboard
handling is what moves the focus here, not the browser's. The client runs on
a display of its own: WebKit shows the focus only in a window that has the
input focus, which another program's window could take (xkeys.py)."""

import json
import unittest

from signed_in import SignedInCase, wait_until
from xkeys import OwnDisplay

ROW = '#convos .sb-row'


class DialogKeysTest(OwnDisplay, SignedInCase):
    profiles = ('meetings',)

    # -- page helpers ------------------------------------------------------

    def key(self, k, shift=False):
        self.q("const t = document.activeElement || document.body;"
               "t.dispatchEvent(new KeyboardEvent('keydown', {key: %s, shiftKey: %s, bubbles: true, cancelable: true}))"
               % (json.dumps(k), 'true' if shift else 'false'))

    def focus(self):
        """What has the focus: a description of the element and whether it
        shows as keyboard focus; None for the page itself."""
        return self.q("const a = document.activeElement; if (!a || a === document.body) return null;"
                      "return {tag: a.tagName, id: a.id, cls: a.className, data: JSON.stringify(a.dataset),"
                      " visible: a.matches(':focus-visible'), text: (a.textContent || '').trim().slice(0, 20)}")

    def inside(self, root):
        return self.q("const r = document.querySelector(%s); return !!r && r.contains(document.activeElement)"
                      % json.dumps(root))

    def focus_and_click(self, selector):
        self.assertTrue(self.q("const e = document.querySelector(%s); if (!e) return false;"
                               "e.focus(); e.click(); return true" % json.dumps(selector)), selector)

    def row_menu(self, act):
        """The first row's menu, opened as a right press would (the row takes
        the focus), and its item `act` chosen."""
        self.q("const r = document.querySelector(%s); r.focus();"
               "r.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 40, clientY: 40}))"
               % json.dumps(ROW))
        wait_until(lambda: self.q("return !!document.querySelector('.ctx-menu')"), what='menu')
        self.click('.ctx-menu [data-act="%s"]' % act)

    # -- the table ---------------------------------------------------------

    def open_account(self):
        self.focus_and_click('.sb-account')

    def open_rename(self):
        self.row_menu('rename')

    def open_delete(self):
        self.row_menu('delete')

    def open_approval(self):
        self.q("document.getElementById('inp').focus()")
        self.send_chat('/approval')

    def open_recorder(self):
        self.focus_and_click('#recbtn')

    # name, opening, the dialog's root, what has the focus on open (None: any
    # control inside, shown), what has it after closing.
    DIALOGS = [
        ('account panel', open_account, '#app > .acct-backdrop', None, '.sb-account'),
        ('rename', open_rename, '.convo-rename-backdrop', '.convo-rename-backdrop input', ROW),
        ('delete', open_delete, '.convo-delete-backdrop', '.convo-delete-backdrop [data-cancel]', ROW),
        ('approval', open_approval, '.approval-backdrop:not(.convo-rename-backdrop):not(.convo-delete-backdrop)',
         '.approval-backdrop .approval-card', '#inp'),
        ('recorder', open_recorder, '#recpanel', None, '#recbtn'),
    ]

    def test_every_dialog_holds_and_gives_back_the_keyboard(self):
        self.sign_in()
        wait_until(lambda: self.q("return !!document.querySelector('#convos .sb-empty')"), what='empty list')
        self.send_chat('첫 질문')
        wait_until(lambda: self.q("return !!document.querySelector(%s)" % json.dumps(ROW)), what='a conversation row')

        for name, opening, root, initial, back in self.DIALOGS:
            with self.subTest(dialog=name):
                opening(self)
                wait_until(lambda: self.q("return !!document.querySelector(%s)" % json.dumps(root)) and self.inside(root),
                           what=name + ': focus inside')
                first = self.focus()
                if initial:
                    self.assertTrue(self.q("return document.activeElement === document.querySelector(%s)"
                                           % json.dumps(initial)), (name, first))
                focus_self = initial and initial.endswith('.approval-card')
                if not focus_self:
                    self.assertTrue(first['visible'], (name, 'focus on open is not shown', first))

                # Tab goes round the controls, each focus shown, and wraps
                # back to the first; Shift+Tab from there goes to the last.
                if focus_self:
                    self.key('Tab')
                start = self.focus()
                seen = []
                while len(seen) < 40 and (not seen or seen[-1] != start):
                    self.key('Tab')
                    self.assertTrue(self.inside(root), (name, 'Tab left the dialog'))
                    f = self.focus()
                    self.assertTrue(f['visible'], (name, 'focus after Tab is not shown', f))
                    seen.append(f)
                self.assertEqual(seen[-1], start, (name, 'Tab does not wrap', seen))
                if len(seen) > 1:
                    self.key('Tab', shift=True)
                    self.assertEqual(self.focus(), seen[-2], (name, 'Shift+Tab does not wrap'))

                # Escape closes it; the focus goes back.
                self.key('Escape')
                wait_until(lambda: not self.q("const r = document.querySelector(%s);"
                                              "return !!r && r.isConnected && r.classList.contains('show')"
                                              % json.dumps(root)), what=name + ': closed')
                wait_until(lambda: self.q("return document.activeElement === document.querySelector(%s)"
                                          % json.dumps(back)), what=name + ': focus back on ' + back)
                # The next dialog starts from a page without this one.
                wait_until(lambda: not self.q("return !!document.querySelector(%s)" % json.dumps(root)),
                           what=name + ': gone')


if __name__ == '__main__':
    unittest.main(verbosity=2)
