"""Every keyboard focus ring, as the real window paints it at 1040 x 720, in
Korean and in Thai: the main window's controls, the conversation section
heads, the account line, the toggles over the chart, the group name editor of
a direct-message thread and the activation dialog's buttons.

Each ring is read from two screenshots, one with the control focused and one
without: at the middle of each of its four sides the ring's band must show
the ring's colour (so no ancestor clips it and nothing is drawn over it), and
that colour must stand at least 3:1 against the pixels the second screenshot
shows there (the ground the ring is drawn on). A reading counts only when the
control it focused still has the focus at its end, and the window kept the
input focus all along (WebKit draws no ring in a window without it): a redraw
in between (a poll's, an answer's), or another window taking the input focus,
has it read again, until one comes out whole. The client runs on a display
of its own, and another program's window takes the input focus there while
the chart's toggles are read.

Beside the rings: the sidebar and chart toggles float over scrolled text on a
ground of their own, whose edge fades out, so the text right outside their
patch is ground colour, not letters cut in two."""

import json
import unittest

from signed_in import SignedInCase, wait_until
import test_looks
from test_looks import COLOURS
from xkeys import OwnDisplay, StrayWindow


# Runs in the page, after test_looks' colour helpers (`__looks`).
# `focus(el)` focuses `el` as the keyboard does (where the browser keeps
# :focus-visible for keys, the page's own stand-in class); `ring(el)` gives
# the ring's colour, width and the points in the middle of its four sides;
# `pixels(png, points)` reads the screenshot's colours there.
RINGS = """
if (!window.__ringsHooked) {
  window.__ringsHooked = true;
  addEventListener('blur', () => { __rings.away = true; });
}
window.__rings = {
  // The control a reading focused, for the look at its end.
  probe: null,
  // The window lost the input focus during the reading.
  away: false,
  focus(el) {
    this.probe = el;
    this.away = !document.hasFocus();
    el.focus({ focusVisible: true });
    if (!el.matches(':focus-visible')) el.classList.add('focus-ring');
    return document.activeElement === el;
  },
  // Whether the control the reading focused is still the one drawn and
  // focused, in a window that had the input focus all along.
  steady(el) {
    return !!el && el === this.probe && el.isConnected && document.activeElement === el &&
      !this.away && document.hasFocus();
  },
  // The ring off with the focus kept (a field that saves on blur stays as it is).
  hide(el, off) {
    if (!el) return false;
    el.style.outlineStyle = off ? 'none' : '';
    if (!off) el.classList.remove('focus-ring');
    return true;
  },
  ring(el) {
    const s = getComputedStyle(el);
    const w = parseFloat(s.outlineWidth) || 0;
    const off = parseFloat(s.outlineOffset) || 0;
    const r = el.getBoundingClientRect();
    // The middle of the band, `off` outside the border box, `w` wide.
    const d = off + w / 2;
    const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
    return {
      style: s.outlineStyle, width: w, color: __looks.rgba(s.outlineColor),
      points: [[cx, r.top - d], [cx, r.bottom + d - 1], [r.left - d, cy], [r.right + d - 1, cy]].map((p) => p.map(Math.round)),
    };
  },
  pixels(png, points) {
    return new Promise((done) => {
      const img = new Image();
      img.onload = () => {
        const c = document.createElement('canvas');
        c.width = img.width; c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const scale = img.width / innerWidth;
        done(points.map(([x, y]) => Array.from(g.getImageData(Math.round(x * scale), Math.round(y * scale), 1, 1).data)));
      };
      img.src = 'data:image/png;base64,' + png;
    });
  },
};
return true;
"""

# Scrolled answers: paragraphs and a wide table, in both scripts.
ANSWER = ('<div class="msg bot"><p>' + '분기 실적 요약과 다음 단계 ทดสอบข้อความยาว ' * 12 + '</p>'
          '<table><tr>' + '<th>항목</th>' * 6 + '</tr>' + ('<tr>' + '<td>매출 1,234</td>' * 6 + '</tr>') * 4 + '</table></div>')


def near(a, b, tolerance=48):
    return all(abs(a[i] - b[i]) <= tolerance for i in range(3))


class FocusRingsTest(OwnDisplay, SignedInCase):
    profiles = ('org_live', 'dm')
    # The chart with one department and one catalogue connector, as the looks test has it.
    scenario = test_looks.LooksAt1040Test.scenario

    def pixels(self, points):
        """The screen's colours at `points`, once two screenshots in a row
        agree (the compositor may show a frame from before the last change)."""
        def read():
            png = self.c.driver.get_screenshot_as_base64()
            return self.c.async_script("__rings.pixels(arguments[0], arguments[1]).then(arguments[arguments.length - 1])",
                                       png, points)
        last = read()
        for _ in range(20):
            now = read()
            if now == last:
                return now
            last = now
        return last

    def settle(self):
        self.c.async_script("const done = arguments[arguments.length - 1];"
                            "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())))")

    def read_ring(self, selector, lang, what):
        """Focuses `selector` and reads its ring and the ground under it from
        the screen; None when the control was drawn anew or lost the focus
        meanwhile (the two pictures may then show two different controls)."""
        sel = json.dumps(selector)
        el = "document.querySelector(%s)" % sel
        self.keys.focus_window(self.window)
        focused = self.q("const e = %s; return !e ? 'gone' : __rings.focus(e) ? 'yes' : e.isConnected ? 'no' : 'gone'" % el)
        if focused != 'yes':
            return None if focused == 'gone' else {'what': what, 'focused': False}
        self.settle()
        ring = self.q("return __rings.ring(%s)" % el)
        lit = self.pixels(ring['points'])
        self.shot('ring-%s-%s' % (what.replace(' ', '-'), lang))
        self.q("__rings.hide(%s, true)" % el)
        self.settle()
        ground = self.pixels(ring['points'])
        steady = self.q("return __rings.steady(%s)" % el)
        self.q("__rings.hide(%s, false)" % el)
        if not steady:
            print('ring (%s): %s was drawn anew or its window lost the input focus during the reading; reading again'
                  % (lang, what))
            return None
        return {'what': what, 'focused': True, 'ring': ring, 'lit': lit, 'ground': ground}

    def check_ring(self, selector, lang, what, reopen=None):
        """Reads the ring of `selector` until a reading comes out whole, and
        checks it. `reopen()` brings the control back when a redraw took it
        away (an editor the redraw closed)."""
        def reading():
            if reopen is not None:
                reopen()
            return self.read_ring(selector, lang, what)
        # Each reading takes some seconds (screenshots until two agree); a
        # busy machine takes many times that.
        result = wait_until(reading, timeout=300, what='a whole reading of the ring of %s' % what)
        self.assertTrue(result['focused'], '%s takes the focus' % what)
        ratios = [round(self.q("return __looks.contrast(%s, %s)" % (json.dumps(result['ring']['color']), json.dumps(g))), 2)
                  for g in result['ground']]
        result['ratios'] = ratios
        ring, lit = result['ring'], result['lit']
        print('ring (%s):' % lang, json.dumps(result, ensure_ascii=False))
        self.assertNotEqual(ring['style'], 'none', result)
        self.assertGreaterEqual(ring['width'], 2, result)
        sides = ['top', 'bottom', 'left', 'right']
        hidden = [sides[i] for i in range(4) if not near(lit[i], ring['color'])]
        self.assertEqual(hidden, [], '%s: the ring shows on every side (%s)' % (what, json.dumps(result)))
        faint = [sides[i] for i in range(4) if ratios[i] < 3]
        self.assertEqual(faint, [], '%s: the ring stands 3:1 against its ground (%s)' % (what, json.dumps(result)))

    def test_rings_in_korean_and_thai(self):
        self.sign_in()
        self.size_window(1040, 720)
        # The client's window, found while it is the display's only one.
        self.window = self.keys.window()
        # A report puts the conversation list into two sections with heads.
        self.send_chat('첫 질문')
        wait_until(lambda: self.q("return document.querySelectorAll('.sb-row').length") == 1, what='a conversation row')
        self.q("document.getElementById('newchat').click()")
        self.send_chat('/report 주간 보고')
        wait_until(lambda: self.q("return document.querySelectorAll('.sb-section').length") == 2, what='section heads')
        for lang in ('ko', 'th'):
            self.switch_language(lang)
            wait_until(lambda: self.q("return !!document.querySelector('.shell #depttoggle')"), what='main window')
            self.q(COLOURS)
            self.q(RINGS)
            with self.subTest('main window', lang=lang):
                self.chat_mode()
                # (The composer shows its focus by its own border, not a ring.)
                for sel, what in (('#newchat', 'new chat'), ('#notifbell', 'notification bell'), ('#dmbtn', 'messages button'),
                                  ('#appsbtn', 'web tabs button'), ('.sb-section[data-section="reports"]', 'section head'),
                                  ('.sb-row', 'conversation row'), ('.sb-account', 'account line'),
                                  ('#sbtoggle', 'sidebar toggle'), ('#depttoggle', 'agent toggle')):
                    self.check_ring(sel, lang, what)
            with self.subTest('toggles over text', lang=lang):
                self.check_toggle_fade(lang)
            with self.subTest('chart', lang=lang):
                self.click('#gridtoggle')
                wait_until(lambda: self.q("return !!document.querySelector('.shell.dept')"), what='chart mode')
                with StrayWindow(self.display.display):
                    self.check_ring('#gridtoggle', lang, 'chart toggle')
                    self.check_ring('#depttoggle', lang, 'chart agent toggle')
            with self.subTest('activation dialog', lang=lang):
                self.check_activation(lang)
            with self.subTest('group name editor', lang=lang):
                self.check_group_rename(lang)

    def check_toggle_fade(self, lang):
        self.q("document.activeElement && document.activeElement.blur()")
        self.q("const m = document.getElementById('msgs'); m.innerHTML = %s.repeat(8);"
               "document.getElementById('empty').style.display = 'none'; m.scrollTop = 600" % json.dumps(ANSWER))
        wait_until(lambda: self.q("return document.getElementById('msgs').scrollTop") > 300, what='the list scrolled')
        self.settle()
        for toggle in ('sbtoggle', 'depttoggle'):
            # Two pixels outside the patch, all round it, where text runs under.
            points = self.q("const b = document.getElementById(%s).getBoundingClientRect(); const pts = [];"
                            "for (let i = 0; i <= 8; i++) { const x = b.left + b.width * i / 8, y = b.top + b.height * i / 8;"
                            " pts.push([x, b.top - 2], [x, b.bottom + 1], [b.left - 2, y], [b.right + 1, y]); }"
                            "return pts.map((p) => p.map(Math.round)).filter(([x, y]) => x >= 0 && y >= 0 && x < innerWidth)"
                            % json.dumps(toggle))
            ground = self.q("return __looks.rgba(getComputedStyle(document.getElementById(%s)).backgroundColor)"
                            % json.dumps(toggle))
            seen = self.pixels(points)
            off = [p for p, c in zip(points, seen) if not near(c, ground, 24)]
            print('toggle edge (%s, %s):' % (lang, toggle), json.dumps({'ground': ground, 'off': off}))
            self.shot('ring-toggle-edge-%s-%s' % (toggle, lang))
            self.assertEqual(off, [], '%s: no letters cut at the edge of its patch' % toggle)
        self.q("document.getElementById('msgs').innerHTML = ''; document.getElementById('empty').style.display = ''")

    def check_activation(self, lang):
        if not self.q("return !!document.querySelector('.shell.dept')"):
            self.click('#gridtoggle')
        wait_until(lambda: self.q("const b = document.getElementById('connfab'); return b && !b.hidden"),
                   what='connector button')
        self.click('#connfab')
        wait_until(lambda: self.q("return !!document.querySelector('.conn-activate[data-key=\"postgresql\"]')"),
                   what='palette with the catalogue')
        wait_until(lambda: self.q("return getComputedStyle(document.querySelector('.conn-panel')).transform === 'none'"),
                   what='the palette in place')
        self.check_ring('.conn-activate[data-key="postgresql"]', lang, 'palette activate')
        self.click('.conn-activate[data-key="postgresql"]')
        wait_until(lambda: self.q("return document.querySelectorAll('.ca-panel .connact-actions button').length") > 0,
                   what='the activation dialog')
        wait_until(lambda: self.q("return getComputedStyle(document.querySelector('.ca-panel')).transform === 'none'"),
                   what='the dialog in place')
        count = self.q("return document.querySelectorAll('.ca-panel .connact-actions button').length")
        for i in range(count):
            self.q("document.querySelectorAll('.ca-panel .connact-actions button').forEach((b, j) => b.toggleAttribute('data-ring-probe', j === %d))" % i)
            self.check_ring('.ca-panel [data-ring-probe]', lang, 'activation button %d' % i)
        self.q("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        wait_until(lambda: not self.q("return !!document.querySelector('.ca-panel')"), what='activation closed')
        self.q("const x = document.querySelector('.conn-panel .conn-close'); x && x.click()")
        wait_until(lambda: not self.q("return !!document.querySelector('.conn-backdrop')"), what='palette closed')

    def check_group_rename(self, lang):
        self.click('#dmbtn')
        wait_until(lambda: self.q("return !!document.querySelector('.dm-thread[data-tid=\"t-team\"]')"), what='the thread list')
        self.click('.dm-thread[data-tid="t-team"]')
        wait_until(lambda: self.q("return !!document.getElementById('dmrename')"), what='the group header')
        self.click('#dmrename')
        wait_until(lambda: self.q("return !!document.getElementById('dmrenameinp')"), what='the name editor')

        def editor_stays_open():
            # The header may be drawn anew meanwhile (the block list, the
            # thread's poll): the editor stays open through it, and a redraw
            # between the focus and the read has the ring read again.
            self.assertTrue(self.q("return !!document.getElementById('dmrenameinp')"), 'the name editor stays open')

        for sel, what in (('#dmrenameinp', 'group name field'), ('#dmrenamesave', 'group name save'),
                          ('#dmrenamecancel', 'group name cancel')):
            editor_stays_open()
            self.check_ring(sel, lang, what, reopen=editor_stays_open)
        self.click('#dmrenamecancel')
        self.click('#dmback')
        wait_until(lambda: self.q("return !!document.querySelector('.shell #depttoggle')"), what='main window')


if __name__ == '__main__':
    unittest.main()
