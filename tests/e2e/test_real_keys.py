"""The keyboard in the real window with keys as a keyboard sends them: XTest
events through the X server, GTK and the web view (xkeys.py), never
script-dispatched KeyboardEvents. GTK turns Shift+Tab into ISO_Left_Tab,
which the web view reports without a key name; only real events show what
the page's key rules make of that.

One table per kind of key rule:
- every modal dialog: Tab and Shift+Tab go round its controls, inside it,
  and wrap at both ends; Escape closes it;
- the main window: Shift+Tab cycles the view mode chat → agent → chart;
- every context menu opens by the menu key and by Shift+F10, with the focus
  on its first item, and Escape gives the focus back to its opener;
- controls of a role with a keyboard pattern: Space on a new-message mode
  card, the arrow keys in the report reasons;
- the connector delegate picker: Enter twice delegates to the chosen member
  only.

Opening a dialog or a view (a click by script, as in the other real-window
tests) is not what is tested here; the keys inside are."""

import json
import unittest

from signed_in import SignedInCase, wait_until
from xkeys import OwnDisplay

ROW = '#convos .sb-row'
APPROVAL = '.approval-backdrop:not(.convo-rename-backdrop):not(.convo-delete-backdrop)'
MEMBERS = [{'userId': 'u-%d' % i, 'name': name, 'email': 'm%d@example.com' % i, 'role': 'member'}
           for i, name in enumerate(['박지훈', '이서연', '최민수'], 1)]


def route(method, path, answer, **extra):
    return dict({'method': method, 'path': path, 'status': 200, 'json': answer}, **extra)


class RealKeysTest(OwnDisplay, SignedInCase):
    profiles = ('org_live', 'dm')
    scenario = {'routes': [
        # A catalogue entry without a connection, so the palette offers Delegate.
        route('GET', '/api/connector-catalog', {'connectors': [{'key': 'pg', 'label': 'PostgreSQL', 'status': 'ga'},
                                                               {'key': 'erp', 'label': 'ERP', 'status': 'ga'}]}),
        route('GET', '/api/connections', {'connections': []}),
        route('GET', '/api/db-grants', {'grants': []}),
        route('GET', '/api/connector/activation/requests', {'requests': []}),
        route('GET', '/api/connector/activation/members', {'members': MEMBERS}),
        # Long enough for the second Enter to come while the first is on its way.
        route('POST', '/api/connector/activation/delegate', {'ok': True, 'requestId': 'a1'}, delay_ms=1500),
    ]}

    # -- page helpers ------------------------------------------------------

    def press(self, *chords):
        self.keys.press(*chords)

    def focus(self):
        """The focused element, described; None for the page itself. A probe
        script runs after the keys before it were handled (one script thread)."""
        return self.q("const a = document.activeElement; if (!a || a === document.body) return null;"
                      "return {tag: a.tagName, id: a.id, cls: a.className, data: JSON.stringify(a.dataset),"
                      " text: (a.textContent || '').trim().slice(0, 20)}")

    def focused(self, selector):
        return self.q("const a = document.activeElement; return !!a && a.matches(%s)" % json.dumps(selector))

    def inside(self, root):
        return self.q("const r = document.querySelector(%s); return !!r && r.contains(document.activeElement)"
                      % json.dumps(root))

    def focus_on(self, selector):
        self.assertTrue(self.q("const e = document.querySelector(%s); if (!e) return false; e.focus();"
                               "return document.activeElement === e" % json.dumps(selector)), selector)

    def after_keys(self, fn, what):
        """Keys reach the page through the X server: wait for their effect."""
        return wait_until(fn, what=what)

    def start_with_a_row(self):
        self.sign_in()
        wait_until(lambda: self.q("return !!document.querySelector('#convos .sb-empty')"), what='empty list')
        self.send_chat('첫 질문')
        wait_until(lambda: self.q("return !!document.querySelector(%s)" % json.dumps(ROW)), what='a conversation row')

    def open_chart(self):
        if not self.q("return document.querySelector('.shell').classList.contains('dept')"):
            self.click('#gridtoggle')
        wait_until(lambda: self.q("return !!document.querySelector('#deptview .dept-member')"), what='chart with members')

    def leave_chart(self):
        self.click('#depttoggle')  # chart -> agent
        self.click('#depttoggle')  # agent -> chat
        wait_until(lambda: self.q("return document.querySelector('.shell').className === 'shell'"), what='chat mode')

    # -- dialogs -----------------------------------------------------------

    def row_menu(self, act):
        self.focus_on(ROW)
        self.press('Menu')
        self.after_keys(lambda: self.focused('.ctx-menu .ctx-item'), 'row menu')
        self.click('.ctx-menu [data-act="%s"]' % act)

    def open_account(self):
        self.focus_on('.sb-account')
        self.click('.sb-account')

    def open_rename(self):
        self.row_menu('rename')

    def open_delete(self):
        self.row_menu('delete')

    def open_approval(self):
        self.focus_on('#inp')
        self.send_chat('/approval')

    def open_recorder(self):
        self.focus_on('#recbtn')
        self.click('#recbtn')

    # name, opening, the dialog's root
    DIALOGS = [
        ('account panel', open_account, '#app > .acct-backdrop'),
        ('rename', open_rename, '.convo-rename-backdrop'),
        ('delete', open_delete, '.convo-delete-backdrop'),
        ('approval', open_approval, APPROVAL),
        ('recorder', open_recorder, '#recpanel'),
    ]

    def go_round(self, name, root, chord, limit=40):
        """Presses `chord` until the focus is back where it started; gives the
        focus after each press, every one inside the dialog."""
        start = self.focus()
        seen = []
        while len(seen) < limit and (not seen or seen[-1] != start):
            self.press(chord)
            self.assertTrue(self.inside(root), (name, chord, 'left the dialog', self.focus()))
            seen.append(self.focus())
        self.assertEqual(seen[-1], start, (name, chord, 'does not wrap', seen))
        return seen

    def test_dialogs_and_the_view_mode(self):
        self.start_with_a_row()
        for name, opening, root in self.DIALOGS:
            with self.subTest(dialog=name):
                opening(self)
                wait_until(lambda: self.q("return !!document.querySelector(%s)" % json.dumps(root)) and self.inside(root),
                           what=name + ': focus inside')
                if self.focused('.approval-card'):
                    self.press('Tab')  # the card holds the focus on open; its controls come next
                forward = self.go_round(name, root, 'Tab')
                backward = self.go_round(name, root, 'shift+Tab')
                # Backwards is forwards reversed.
                self.assertEqual(backward[:-1], list(reversed(forward[:-1])), (name, forward, backward))

                self.press('Escape')
                wait_until(lambda: not self.q("const r = document.querySelector(%s);"
                                              "return !!r && r.isConnected && r.classList.contains('show')"
                                              % json.dumps(root)), what=name + ': closed')
                wait_until(lambda: not self.q("return !!document.querySelector(%s)" % json.dumps(root)),
                           what=name + ': gone')

        # Shift+Tab anywhere in the main window cycles the view mode.
        self.focus_on('#inp')
        modes = []
        for _ in range(3):
            before = self.q("return document.querySelector('.shell').className")
            self.press('shift+Tab')
            modes.append(self.after_keys(
                lambda: (lambda c: c != before and c)(self.q("return document.querySelector('.shell').className")),
                'the view mode after Shift+Tab'))
        self.assertEqual(modes, ['shell agent', 'shell dept', 'shell'])

    # -- menus -------------------------------------------------------------

    def test_every_menu_opens_by_the_menu_key_and_shift_f10(self):
        self.start_with_a_row()

        def in_chat():
            self.leave_chart() if self.q("return document.querySelector('.shell').className !== 'shell'") else None

        def dm_message():
            self.click('#dmbtn')
            wait_until(lambda: self.q("return !!document.querySelector('.dm-thread[data-tid=\"t-lee\"]')"),
                       what='the thread list')
            self.click('.dm-thread[data-tid="t-lee"]')
            wait_until(lambda: self.q("return !!document.querySelector('#dmmsgs .dm-msg-row:not(.mine) .dm-msg[tabindex=\"0\"]')"),
                       what='the messages of t-lee')

        # name, getting there, what takes the focus, the menu's first item
        table = [
            ('conversation row', in_chat, ROW, '.ctx-menu .ctx-item'),
            ('chart member', self.open_chart, '#deptview .dept-member', '.dept-menu [role="menuitemcheckbox"]'),
            ('chart canvas', self.open_chart, '#deptviewport', '.dept-menu .dept-menu-item'),
            ('chart node', self.open_chart, '#deptview .dept-node.dept', '.dept-menu .dept-menu-item'),
            ('another member’s DM message', dm_message,
             '#dmmsgs .dm-msg-row:not(.mine) .dm-msg[tabindex="0"]', '.ctx-menu [data-act="report"]'),
        ]
        for name, there, opener, item in table:
            there()
            for chord in ('Menu', 'shift+F10'):
                with self.subTest(menu=name, key=chord):
                    self.focus_on(opener)
                    was = self.focus()
                    self.press(chord)
                    self.after_keys(lambda: self.focused(item), name + ': menu with the focus on its item')
                    self.assertEqual(self.q("return document.querySelectorAll('.ctx-menu, .dept-menu').length"), 1)
                    self.press('Escape')
                    self.after_keys(lambda: not self.q("return !!document.querySelector('.ctx-menu, .dept-menu')"),
                                    name + ': closed')
                    self.assertEqual(self.focus(), was, name + ': focus back on the opener')

    # -- the main window's composer across a view of the whole window --------

    def test_the_composer_keeps_its_caret_on_the_way_back_by_keyboard(self):
        """Back from the direct messages or the web tabs by keyboard, Tab into
        the composer and type: the letter lands where the caret was. WebKit
        puts a textarea's caret at its start when Tab brings the focus in."""
        self.sign_in()
        # [view, its opener, its back button]
        for view, opener, back in [('direct messages', '#dmbtn', '#dmback'), ('web tabs', '#appsbtn', '#embback')]:
            with self.subTest(view=view):
                self.focus_on('#inp')
                self.q("const i = document.getElementById('inp'); i.value = 'alpha beta gamma'; i.setSelectionRange(10, 10)")
                self.focus_on(opener)
                self.press('Return')
                self.after_keys(lambda: self.q("return !!document.querySelector(%s)" % json.dumps(back)), view + ' open')
                self.focus_on(back)
                self.press('Return')
                self.after_keys(lambda: self.focused(opener), view + ': back, the focus on its opener')
                for _ in range(40):
                    if self.focused('#inp'):
                        break
                    self.press('Tab')
                self.assertTrue(self.focused('#inp'), view + ': Tab reaches the composer')
                self.press('X')
                self.after_keys(lambda: self.q("return document.getElementById('inp').value") != 'alpha beta gamma',
                                view + ': the letter typed')
                self.assertEqual(self.q("return document.getElementById('inp').value"), 'alpha betaX gamma', view)

    # -- roles with a keyboard pattern -------------------------------------

    def test_mode_cards_and_report_reasons(self):
        self.sign_in()
        self.click('#dmbtn')
        wait_until(lambda: self.q("return !!document.querySelector('#dmnew')"), what='the direct messages')
        self.focus_on('#dmnew')
        self.click('#dmnew')
        self.after_keys(lambda: self.focused('#dmmodedirect'), 'the mode cards')
        self.press('space')
        self.after_keys(lambda: self.focused('#dmdirq'), 'Space on a mode card: the picker')
        self.press('Escape')
        wait_until(lambda: self.q("return document.getElementById('dmmodal').hidden"), what='closed')

        wait_until(lambda: self.q("return !!document.querySelector('.dm-thread[data-tid=\"t-lee\"]')"),
                   what='the thread list')
        self.click('.dm-thread[data-tid="t-lee"]')
        wait_until(lambda: self.q("return !!document.querySelector('#dmmsgs .dm-msg-row:not(.mine) .dm-msg[tabindex=\"0\"]')"),
                   what='the messages of t-lee')
        self.focus_on('#dmmsgs .dm-msg-row:not(.mine) .dm-msg[tabindex="0"]')
        self.press('Menu')
        self.after_keys(lambda: self.focused('.ctx-menu [data-act="report"]'), 'report menu')
        self.press('Return')
        self.after_keys(lambda: self.focused('.dm-reason[data-r="spam"]'), 'the report dialog on its first reason')

        def chosen():
            return self.q("return [document.activeElement.dataset.r, [...document.querySelectorAll("
                          "'.dm-reason[aria-checked=\"true\"]')].map(r => r.dataset.r)]")
        for chord, want in (('Down', ['harassment', ['harassment']]), ('Up', ['spam', ['spam']]),
                            ('Up', ['other', ['other']]), ('Right', ['spam', ['spam']])):
            self.press(chord)
            self.after_keys(lambda: chosen() == want, 'reason after ' + chord)
        # One Tab stop: Tab leaves the group, Shift+Tab comes back to the chosen reason.
        self.press('Tab')
        self.after_keys(lambda: self.focused('#dmrpdetail'), 'Tab out of the reasons')
        self.press('shift+Tab')
        self.after_keys(lambda: chosen() == ['spam', ['spam']], 'Shift+Tab back on the chosen reason')

    # -- the delegate picker -----------------------------------------------

    # The focus stays on the chosen row through the request (its rows are
    # only marked disabled meanwhile) and after it, so no Enter can reach a
    # member nobody chose. The picker stays open after a delegation: an Enter
    # after the answer delegates again, to the same member.
    def test_enter_twice_on_the_delegate_picker_delegates_to_the_chosen_member(self):
        self.sign_in()
        self.open_chart()
        wait_until(lambda: self.q("const b = document.getElementById('connfab'); return b && !b.hidden"),
                   what='connector button')
        self.click('#connfab')
        wait_until(lambda: self.q("return !!document.querySelector('.conn-delegate')"), what='the Delegate button')
        self.focus_on('.conn-delegate')
        self.click('.conn-delegate')
        wait_until(lambda: self.q("return document.querySelectorAll('.delegpick-member').length") == 3, what='members')
        self.focus_on('.delegpick-member[data-member="2"]')
        self.press('Return')
        wait_until(lambda: self.q("return !!document.querySelector('.delegpick-outcome .connact-msg')"),
                   what='the first delegation done')
        self.press('Return')
        self.after_keys(lambda: self.focused('.delegpick-member[data-member="2"]'), 'the focus on the chosen row')
        # The picker stays open; Escape (handled after the Enter) closes it.
        self.press('Escape')
        self.after_keys(lambda: not self.q("return !!document.querySelector('.delegpick-backdrop')"), 'picker closed')
        sent = [json.loads(r['body']) for r in self.svc.requests()
                if r['method'] == 'POST' and r['target'].split('?')[0] == '/api/connector/activation/delegate']
        chosen = [s.get('assigneeUserId') for s in sent]
        self.assertTrue(chosen and set(chosen) == {'u-3'}, chosen)


if __name__ == '__main__':
    unittest.main(verbosity=2)
