"""Overlays and the keyboard in the real window.

An approval request that arrives over a dialog with typed text stacks above
it: it is drawn on top and has the focus, one Escape rejects it and nothing
else, and the dialog under it is back with its text and the focus.

One table of what a keyboard user opens by keyboard (a conversation row's
menu by the menu key, the approval card, the settings page's language list):
the focus lands inside, shows as keyboard focus (`:focus-visible` or the
page's own `focus-ring`), and its ring is drawn, in a colour that stands out
from the ground it is drawn on (at least 3:1), not clipped by its card.

Keys go in by script (see signed_in.py). The client runs on a display of its
own: WebKit draws the focus only in a window that has the input focus, which
another program's window could take (xkeys.py)."""

import json
import ssl
import unittest
import urllib.request

from signed_in import SignedInCase, wait_until
from xkeys import OwnDisplay

ROW = '#convos .sb-row'
APPROVAL = '.approval-backdrop:not(.convo-rename-backdrop):not(.convo-delete-backdrop)'


def luminance(rgb):
    def lin(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


# The page works out the ground a ring is drawn on: the backgrounds from the
# element's parent up, each laid over the ones under it.
GROUND_JS = """
function parse(c) { const m = c.match(/[\\d.]+/g) || ['0', '0', '0', '0']; return m.map(Number).concat([1]).slice(0, 4); }
function ground(el) {
  const layers = [];
  for (let e = el.parentElement; e; e = e.parentElement) layers.push(parse(getComputedStyle(e).backgroundColor));
  let out = [255, 255, 255];
  for (const [r, g, b, a] of layers.reverse()) out = [r * a + out[0] * (1 - a), g * a + out[1] * (1 - a), b * a + out[2] * (1 - a)];
  return out;
}
"""


class OverlayKeysTest(OwnDisplay, SignedInCase):
    def key(self, k, **init):
        init.update({'key': k, 'bubbles': True, 'cancelable': True})
        self.q("const t = document.activeElement || document.body;"
               "t.dispatchEvent(new KeyboardEvent('keydown', %s))" % json.dumps(init))

    def push_to_worker(self, frame):
        req = urllib.request.Request(self.svc.base_url + '/__fake/worker/push', data=json.dumps(frame).encode(),
                                     method='POST', headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(req, context=ssl.create_default_context(cafile=self.svc.ca_file)) as r:
            r.read()

    def focused(self, selector):
        return self.q("return document.activeElement === document.querySelector(%s)" % json.dumps(selector))

    def start_with_a_row(self):
        self.sign_in()
        wait_until(lambda: self.q("return !!document.querySelector('#convos .sb-empty')"), what='empty list')
        self.send_chat('첫 질문')
        wait_until(lambda: self.q("return !!document.querySelector(%s)" % json.dumps(ROW)), what='a conversation row')

    def open_row_menu(self):
        self.q("const r = document.querySelector(%s); r.focus();"
               "r.dispatchEvent(new KeyboardEvent('keydown', {key: 'ContextMenu', bubbles: true, cancelable: true}))"
               % json.dumps(ROW))
        wait_until(lambda: self.focused('.ctx-menu .ctx-item'), what='menu with the focus on its first item')

    def test_an_approval_over_a_dialog_with_typed_text(self):
        self.start_with_a_row()
        self.open_row_menu()
        self.key('Enter')
        wait_until(lambda: self.focused('.convo-rename-backdrop input'), what='rename dialog with its field focused')
        self.q("const i = document.querySelector('.convo-rename-backdrop input'); i.value = 'Plan for Q3';"
               "i.dispatchEvent(new Event('input', {bubbles: true}))")

        self.push_to_worker({'type': 'approval_request', 'id': 'apr-9', 'summary': 'Copy the invoices'})
        wait_until(lambda: self.q("const b = document.querySelector(%s); return !!b && b.classList.contains('show')"
                                  % json.dumps(APPROVAL)), what='approval dialog')
        # On top, drawn and focused; the rename dialog is still there with its text.
        card = json.dumps(APPROVAL + ' .approval-card')
        self.assertTrue(self.q("const r = document.querySelector(%s).getBoundingClientRect();"
                               "const at = document.elementFromPoint(r.left + r.width / 2, r.top + 10);"
                               "return !!at && !!at.closest(%s)" % (card, json.dumps(APPROVAL))), 'approval card not drawn on top')
        self.assertTrue(self.q("return document.querySelector(%s).contains(document.activeElement)" % card),
                        self.q("const a = document.activeElement; const b = a && a.closest('[class*=backdrop]');"
                               "return [a && a.className, b && b.className, document.querySelectorAll(%s).length]" % json.dumps(APPROVAL)))
        self.assertEqual(self.q("const i = document.querySelector('.convo-rename-backdrop input'); return i && i.value"),
                         'Plan for Q3')

        self.key('Escape')
        decision = wait_until(lambda: next((f['frame'] for f in self.svc.worker()['frames']
                                            if f['frame'].get('type') == 'approval_decision'), None),
                              what='decision on the socket')
        self.assertEqual([decision['id'], decision['approve']], ['apr-9', False])
        wait_until(lambda: not self.q("return !!document.querySelector(%s)" % json.dumps(APPROVAL)), what='approval gone')
        self.assertEqual(self.q("const i = document.querySelector('.convo-rename-backdrop input'); return i && i.value"),
                         'Plan for Q3')
        wait_until(lambda: self.focused('.convo-rename-backdrop input'), what='focus back in the rename field')

        # The next Escape closes the rename dialog, back on the row.
        self.key('Escape')
        wait_until(lambda: not self.q("return !!document.querySelector('.convo-rename-backdrop')"), what='rename closed')
        wait_until(lambda: self.focused(ROW), what='focus back on the row')

    # -- the keyboard table ------------------------------------------------

    def open_menu(self):
        self.open_row_menu()

    def open_approval(self):
        self.push_to_worker({'type': 'approval_request', 'id': 'apr-8', 'summary': 'Send the report'})

    def open_languages(self):
        self.q("const a = document.querySelector('.sb-account'); a.focus();"
               "a.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}))")
        wait_until(lambda: self.q("return !!document.querySelector('.acct-item[data-act=\"settings\"]')"), what='account panel')
        self.q("const b = document.querySelector('.acct-item[data-act=\"settings\"]'); b.focus();"
               "b.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}))")
        wait_until(lambda: self.q("return !!document.querySelector('.settings-page .settings-lang.divided')"),
                   what='settings page')
        # Tab through the page up to the second language row.
        for _ in range(40):
            if self.q("return !!document.activeElement && document.activeElement.matches('.settings-lang.divided')"):
                break
            self.key('Tab')

    # name, opening, what has the focus, whether the ring must stay inside the
    # focused element's clipping card, how it closes
    TABLE = [
        ('conversation menu by the menu key', open_menu, '.ctx-menu .ctx-item', False),
        ('approval card', open_approval, '.approval-card', False),
        ('settings language row', open_languages, '.settings-langs .settings-lang.divided', True),
    ]

    def test_keyboard_opens_show_their_focus(self):
        self.start_with_a_row()
        for name, opening, focus, inside in self.TABLE:
            with self.subTest(overlay=name):
                opening(self)
                wait_until(lambda: self.q("const a = document.activeElement; return !!a && a.matches(%s)" % json.dumps(focus)),
                           what=name + ': focus')
                ring = self.q(GROUND_JS + """
                    const a = document.activeElement, s = getComputedStyle(a);
                    const c = (s.outlineColor.match(/[\\d.]+/g) || []).map(Number).slice(0, 3);
                    return {visible: a.matches(':focus-visible') || a.classList.contains('focus-ring'),
                            style: s.outlineStyle, width: parseFloat(s.outlineWidth), offset: parseFloat(s.outlineOffset),
                            colour: c, ground: ground(a)};""")
                self.assertTrue(ring['visible'], (name, ring))
                self.assertNotEqual(ring['style'], 'none', (name, ring))
                self.assertGreaterEqual(ring['width'], 1, (name, ring))
                self.assertGreaterEqual(contrast(ring['colour'], ring['ground']), 3, (name, ring))
                if inside:
                    self.assertLessEqual(ring['offset'] + ring['width'], 0, (name, 'ring drawn outside a clipping card', ring))
                self.key('Escape')
                wait_until(lambda: not self.q("return !!document.querySelector('.ctx-menu, %s, .settings-page')"
                                              % APPROVAL), what=name + ': closed')


if __name__ == '__main__':
    unittest.main(verbosity=2)
