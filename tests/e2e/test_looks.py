"""The page's looks at the window's 1040 x 720, in Korean and in Thai, measured
in the real window (boxes, computed colours and contrast), with a screenshot
of each state:

- the chat's loading skeleton shows its three lines, each a sized bar;
- the sidebar and chart toggles stand on a ground of their own over scrolled
  message text and tables, so text does not show through their icons; the
  collapsed sidebar's controls take no focus;
- the connector delegate picker's member rows are readable on the light card
  (e-mail and role in a secondary colour, not white; no dark rule);
- the chart's connector button shows the plug icon;
- the group picker's disabled "Start chat" looks disabled, and the group
  avatar button draws no square frame."""

import json
import unittest

from signed_in import SignedInCase, wait_until


def route(method, path, answer):
    return {'method': method, 'path': path, 'status': 200, 'json': answer}


# Runs in the page: helpers for colours. `ground(el)` is the colour an element
# stands on (its own or its nearest painted ancestor's, opaque); `contrast` is
# the WCAG ratio of two colours, each [r, g, b, a] with the alpha blended over
# the other.
COLOURS = """
window.__looks = {
  rgba(text) {
    const m = text.match(/rgba?\\(([^)]+)\\)/);
    if (!m) return [0, 0, 0, 0];
    const p = m[1].split(',').map((x) => parseFloat(x));
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  },
  over(top, under) {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat([1]);
  },
  ground(el) {
    for (let e = el; e; e = e.parentElement) {
      const c = this.rgba(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) return c[3] >= 1 ? c : this.over(c, this.ground(e.parentElement || document.body) || [255, 255, 255, 1]);
    }
    return [255, 255, 255, 1];
  },
  lum(c) {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  },
  contrast(fg, bg) {
    const a = this.lum(this.over(fg, bg)), b = this.lum(bg);
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  },
  box(el) {
    const r = el.getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  },
};
return true;
"""

# The chat's loading skeleton as the chat view draws it while a conversation's
# history is on its way.
SKELETON = ('<div class="msg-skel"><span class="sk sk-line" style="width:34%"></span>'
            '<span class="sk sk-line" style="width:72%"></span><span class="sk sk-line" style="width:55%"></span></div>')

# Answers as the agent writes them: paragraphs and a wide table.
ANSWER = ('<div class="msg bot"><p>' + '분기 실적 요약과 다음 단계 ทดสอบข้อความยาว ' * 8 + '</p>'
          '<table><tr>' + '<th>항목</th>' * 6 + '</tr>' + ('<tr>' + '<td>매출 1,234</td>' * 6 + '</tr>') * 4 + '</table></div>')


class LooksAt1040Test(SignedInCase):
    profiles = ('org_live', 'dm')
    scenario = {'routes': [
        route('GET', '/api/org/departments', {'departments': [
            {'id': 'd1', 'name': 'Sales', 'parentId': None, 'agents': [], 'members': []}]}),
        route('GET', '/api/connector-catalog', {'connectors': [
            {'key': 'postgresql', 'label': 'PostgreSQL', 'status': 'available'}]}),
        route('GET', '/api/connections', {'connections': []}),
        route('GET', '/api/db-grants', {'grants': []}),
        route('GET', '/api/connector/activation/requests', {'requests': []}),
        route('GET', '/api/connector/activation/members', {'members': [
            {'userId': 'u-lee', 'name': 'Lee Sora', 'email': 'lee@example.com', 'role': 'admin'},
            {'userId': 'u-park', 'name': 'Park Jun', 'email': 'park@example.com', 'role': 'member'}]}),
    ]}

    def switch_language(self, lang):
        super().switch_language(lang)
        wait_until(lambda: self.q("return !!document.querySelector('.shell #depttoggle')"), what='main window')

    def test_looks_in_korean_and_thai(self):
        self.sign_in()
        self.size_window(1040, 720)
        for lang in ('ko', 'th'):
            self.switch_language(lang)
            self.q(COLOURS)
            with self.subTest('skeleton', lang=lang):
                self.check_skeleton(lang)
            with self.subTest('toggles over text', lang=lang):
                self.check_toggles(lang)
            with self.subTest('delegate picker', lang=lang):
                self.check_delegate_picker(lang)
            with self.subTest('group picker and avatar', lang=lang):
                self.check_group_picker(lang)

    def check_skeleton(self, lang):
        self.chat_mode()
        self.q("document.getElementById('msgs').innerHTML = %s" % json.dumps(SKELETON))
        lines = self.q("return [...document.querySelectorAll('#msgs .msg-skel .sk-line')].map((l) => {"
                       " const s = getComputedStyle(l); return {box: __looks.box(l), paint: s.backgroundImage !== 'none'"
                       " || __looks.rgba(s.backgroundColor)[3] > 0}; })")
        skel = self.q("return __looks.box(document.querySelector('#msgs .msg-skel'))")
        print('skeleton (%s):' % lang, json.dumps({'skel': skel, 'lines': lines}))
        self.shot('looks-skeleton-' + lang)
        self.assertEqual(len(lines), 3)
        widths = [l['box'][2] for l in lines]
        for l in lines:
            self.assertGreaterEqual(l['box'][3], 8, lines)
            self.assertTrue(l['paint'], lines)
        # Sized by their share of the column: 34%, 72%, 55%.
        self.assertLess(widths[0], widths[2])
        self.assertLess(widths[2], widths[1])
        tops = [l['box'][1] for l in lines]
        self.assertEqual(sorted(set(tops)), tops, 'three lines, one under the other')
        self.q("document.getElementById('msgs').innerHTML = ''")

    def check_toggles(self, lang):
        self.chat_mode()
        self.q("const m = document.getElementById('msgs'); m.innerHTML = %s.repeat(6);"
               "document.getElementById('empty').style.display = 'none'; m.scrollTop = 700" % json.dumps(ANSWER))
        wait_until(lambda: self.q("return document.getElementById('msgs').scrollTop") > 300, what='the list scrolled')
        for collapsed in (False, True):
            if collapsed:
                self.click('#sbtoggle')
                wait_until(lambda: self.q("return document.querySelector('.sidebar').getBoundingClientRect().width === 0"),
                           what='sidebar collapsed')
                # What the collapsed sidebar hides takes no focus.
                reached = self.q("return ['newchat', 'notifbell', 'dmbtn'].filter((id) => {"
                                 " const b = document.getElementById(id); b.focus(); return document.activeElement === b; })")
                self.assertEqual(reached, [])
            toggles = self.q("return ['sbtoggle', 'depttoggle'].map((id) => {"
                             " const b = document.getElementById(id); const s = getComputedStyle(b);"
                             " const bg = __looks.rgba(s.backgroundColor);"
                             " const r = b.getBoundingClientRect();"
                             " const under = document.elementsFromPoint(r.left + r.width / 2, r.top + r.height / 2).filter((e) => !b.contains(e));"
                             " const text = under.some((e) => e.closest('#msgs .msg'));"
                             " return {id, box: __looks.box(b), bgAlpha: bg[3], textUnder: text,"
                             " icon: __looks.contrast(__looks.rgba(s.color), __looks.ground(b))}; })")
            print('toggles (%s, collapsed=%s):' % (lang, collapsed), json.dumps(toggles))
            self.shot('looks-toggles-%s%s' % (lang, '-collapsed' if collapsed else ''))
            for t in toggles:
                self.assertTrue(t['textUnder'], 'message text runs under %s' % t['id'])
                self.assertEqual(t['bgAlpha'], 1, t)
                self.assertGreaterEqual(t['icon'], 3, t)
            if collapsed:
                self.click('#sbtoggle')
        self.q("document.getElementById('msgs').innerHTML = ''; document.getElementById('empty').style.display = ''")

    def check_delegate_picker(self, lang):
        if not self.q("return !!document.querySelector('.shell.dept')"):
            self.click('#gridtoggle')
        wait_until(lambda: self.q("const b = document.getElementById('connfab'); return b && !b.hidden"),
                   what='connector button')
        fab = self.q("const b = document.getElementById('connfab'); const i = b.querySelector('svg');"
                     "return {text: b.textContent.trim(), icon: i ? __looks.box(i) : null}")
        self.assertEqual(fab['text'], '', fab)
        self.assertIsNotNone(fab['icon'], 'the plug icon')
        self.assertGreaterEqual(fab['icon'][2], 20, fab)
        self.shot('looks-chart-' + lang)
        self.click('#connfab')
        wait_until(lambda: self.q("return !!document.querySelector('.conn-delegate[data-key=\"postgresql\"]')"),
                   what='palette with the catalogue')
        self.click('.conn-delegate[data-key="postgresql"]')
        wait_until(lambda: self.q("return document.querySelectorAll('.delegpick-member').length") == 2,
                   what='the delegate picker members')
        wait_until(lambda: self.q("return getComputedStyle(document.querySelector('.delegpick-backdrop')).opacity === '1'"),
                   what='the picker shown')
        rows = self.q("const card = document.querySelector('.delegpick-backdrop .approval-card');"
                      "const ground = __looks.ground(card);"
                      "return [...card.querySelectorAll('.delegpick-member')].map((row) => {"
                      " const s = getComputedStyle(row);"
                      " const texts = [...row.querySelectorAll('.conn-name, .conn-dept')].map((e) =>"
                      "  [e.textContent, __looks.contrast(__looks.rgba(getComputedStyle(e).color), ground)]);"
                      " const rule = parseFloat(s.borderTopWidth) ? __looks.contrast(__looks.rgba(s.borderTopColor), ground) : 1;"
                      " return {texts, rule}; })")
        print('delegate picker (%s):' % lang, json.dumps(rows, ensure_ascii=False))
        self.shot('looks-delegate-picker-' + lang)
        for row in rows:
            for text, ratio in row['texts']:
                self.assertGreaterEqual(ratio, 4.5, '%r is readable on the card' % text)
            self.assertLess(row['rule'], 1.6, 'the rows are parted by a hairline, not a dark rule')
        self.click('.delegpick-cancel')
        wait_until(lambda: not self.q("return !!document.querySelector('.delegpick-backdrop')"), what='picker closed')
        self.q("const x = document.querySelector('.conn-panel .conn-close'); x && x.click()")
        wait_until(lambda: not self.q("return !!document.querySelector('.conn-backdrop')"), what='palette closed')

    def check_group_picker(self, lang):
        look = ("const b = document.getElementById('dmpickstart'); const s = getComputedStyle(b);"
                "return {disabled: b.disabled, opacity: parseFloat(s.opacity),"
                " text: __looks.contrast(__looks.rgba(s.color), __looks.ground(b.parentElement))}")
        self.click('#dmbtn')
        wait_until(lambda: self.q("return document.querySelectorAll('#dmthreads .dm-thread').length") >= 2,
                   what='the thread list')
        self.click('#dmnew')
        self.click('#dmmodegroup')
        wait_until(lambda: self.q("return document.querySelectorAll('#dmdirlist .dm-dir-row').length") == 3,
                   what='the directory')
        off = self.q(look)
        self.shot('looks-group-picker-disabled-' + lang)
        self.click('#dmdirlist [data-uid="u-lee"]')
        self.click('#dmdirlist [data-uid="u-choi"]')
        on = self.q(look)
        self.shot('looks-group-picker-enabled-' + lang)
        print('start button (%s):' % lang, json.dumps({'off': off, 'on': on}))
        self.assertEqual([off['disabled'], on['disabled']], [True, False])
        self.assertLessEqual(off['opacity'], 0.6 * on['opacity'], 'the disabled start button is dimmed')
        self.click('#dmpickcancel')

        self.click('.dm-thread[data-tid="t-team"]')
        wait_until(lambda: self.q("return !!document.getElementById('dmavabtn')"), what='the group header')
        ava = self.q("const b = document.getElementById('dmavabtn'); const s = getComputedStyle(b);"
                     "const r = b.getBoundingClientRect(); const inner = b.firstElementChild.getBoundingClientRect();"
                     "return {bg: __looks.rgba(s.backgroundColor)[3], border: [s.borderTopWidth, s.borderTopStyle],"
                     " radius: parseFloat(s.borderTopLeftRadius), width: r.width,"
                     " padding: [r.width - inner.width, r.height - inner.height]}")
        print('group avatar button (%s):' % lang, json.dumps(ava))
        self.shot('looks-group-avatar-' + lang)
        self.assertEqual(ava['bg'], 0, ava)
        self.assertTrue(ava['border'][0] == '0px' or ava['border'][1] == 'none', ava)
        self.assertLessEqual(max(ava['padding']), 1, 'no frame around the avatar')
        self.click('#dmback')
        wait_until(lambda: self.q("return !!document.querySelector('.shell #depttoggle')"), what='main window')


if __name__ == '__main__':
    unittest.main()
