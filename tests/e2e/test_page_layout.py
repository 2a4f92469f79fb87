"""The page's look and keyboard at the real window size, against the fake
service and its worker, with a screenshot of each state.

Fonts: every language's sign-in screen, the settings page's language list
(each language under its own name) and Korean content in the English page
(the account name, a code span, the text viewer) draw no character as the
missing-glyph box, and lay Hangul out with a face of their own stack (the
bundled Korean face, the monospace CJK face in code) rather than whatever the
system falls back to.

Direct messages: a conversation of 46 messages with one of 5,000 characters
scrolls inside its list; the composer stays in the window and the newest
message shows on open; a short message stays on one line.

Dialogs: the delete dialog and the approval dialog take focus, keep Tab
inside, keep keys away from the composer behind them and give focus back.

Layout: a long department name ends in an ellipsis inside its node with the
full name as its tooltip; the collapsed sidebar keeps its toggle's icon; the
account line is reached with Tab and opened with Enter; the connector palette
has a close button; icon-only buttons have names."""

import json
import ssl
import unittest
import urllib.request

from signed_in import SignedInCase, wait_until

LANGS = ['ko', 'en', 'ja', 'zh-tw', 'zh-cn', 'vi', 'th', 'id', 'ms']
HANGUL = r'\p{Script=Hangul}'

# Runs in the page: {chars, boxes, foreign} for the text of `selector`'s
# elements: the characters the canvas draws, in their element's font, pixel
# for pixel like a code point no font has (a box, or nothing); and whether the
# characters of `script` (a regular expression) are laid out in the page with
# the advances of the face `family` alone (false: another face drew them;
# SUIT and Noto Sans CJK KR differ in their Hangul advances, Noto Sans Mono
# CJK KR is full-width). Answers through its callback once the fonts the
# drawing asked for are in.
BOXES = """
const [selector, script, family, done] = arguments;
const ofScript = script ? new RegExp(script, 'u') : null;
const els = [...document.querySelectorAll(selector)];
const canvas = document.createElement('canvas');
canvas.width = 72; canvas.height = 72;
const ctx = canvas.getContext('2d', {willReadFrequently: true});
const draw = (font, ch) => {
  ctx.clearRect(0, 0, 72, 72);
  ctx.font = font; ctx.fillStyle = '#000'; ctx.textBaseline = 'middle';
  ctx.fillText(ch, 8, 36);
  return ctx.getImageData(0, 0, 72, 72).data;
};
const same = (a, b) => { for (let i = 0; i < a.length; i += 4) if (a[i + 3] !== b[i + 3]) return false; return true; };
const jobs = [];
for (const el of els) {
  const s = getComputedStyle(el);
  const font = s.fontStyle + ' ' + s.fontWeight + ' 24px ' + s.fontFamily;
  for (const ch of new Set([...el.textContent])) if (!/\\s/.test(ch)) jobs.push([font, ch]);
}
const measure = () => {
  const refs = new Map();
  const boxes = [];
  const foreign = [];
  for (const [font, ch] of jobs) {
    if (!refs.has(font)) refs.set(font, draw(font, '\\u{10FFFD}'));
    if (same(draw(font, ch), refs.get(font))) boxes.push(ch);
  }
  for (const el of ofScript ? els : []) {
    const text = [...el.textContent].filter((ch) => ofScript.test(ch)).join('').repeat(4);
    const width = (fam) => {
      const probe = document.createElement('span');
      probe.style.cssText = 'position:absolute;white-space:pre;visibility:hidden';
      if (fam) probe.style.fontFamily = fam;
      probe.textContent = text;
      el.appendChild(probe);
      const w = probe.getBoundingClientRect().width;
      probe.remove();
      return w;
    };
    const own = width('');
    if (text && Math.abs(own - width("'" + family + "'")) > 0.5) foreign.push(el.textContent.trim() + ' (' + own.toFixed(1) + ' px)');
  }
  return {chars: jobs.length, boxes: [...new Set(boxes)].join(''), foreign: foreign.join(', ')};
};
measure();  // asks for the web fonts the text needs
document.fonts.ready.then(() => requestAnimationFrame(() => done(measure())));
"""


def route(method, path, answer):
    return {'method': method, 'path': path, 'status': 200, 'json': answer}


class FontsAndDialogsTest(SignedInCase):
    def boxes(self, selector, script='', family=''):
        r = self.c.async_script(BOXES, selector, script, family)
        self.assertGreater(r['chars'], 0, selector)
        return r

    def test_every_language_draws_its_glyphs(self):
        figures = {}

        def each_sign_in_screen():
            for lang in LANGS:
                self.q("localStorage.setItem('tw_lang', %s)" % json.dumps(lang))
                self.c.driver.refresh()
                self.c.wait_for_page()
                wait_until(lambda: self.q("return document.documentElement.lang === %s && "
                                          "!!document.querySelector('#app .login #email-login')" % json.dumps(lang)),
                           what='sign-in screen in ' + lang)
                figures['sign-in ' + lang] = self.boxes('#app .login button, #app .login h1, #app .login p')
                self.shot('layout-sign-in-' + lang)
            self.q("localStorage.setItem('tw_lang', 'ko')")
            self.c.driver.refresh()
            self.c.wait_for_page()
            wait_until(lambda: self.q("return !!document.querySelector('#app .login #email-login')"), what='sign-in')

        self.sign_in(on_sign_in_screen=each_sign_in_screen)
        self.click('.sb-account')
        wait_until(lambda: self.q("return !!document.querySelector('.acct-item[data-act=\"settings\"]')"),
                   what='account panel')
        self.click('.acct-item[data-act="settings"]')
        wait_until(lambda: self.q("return !!document.querySelector('#app > .settings-page')"), what='settings page')
        figures['settings languages (ko)'] = self.boxes('.settings-lang-label')
        self.click('.settings-lang[data-lang="en"]')
        figures['settings languages (en)'] = self.boxes('.settings-lang-label', HANGUL, 'SUIT')
        self.shot('layout-settings-languages-en')
        self.click('#settings-back')
        # Names of icon-only buttons follow the language with their tooltips.
        self.assertEqual(self.q("return ['send', 'sbtoggle'].map((id) => document.getElementById(id).getAttribute('aria-label'))"),
                         ['Send', 'Toggle sidebar'])

        # Korean content in the English page: the user's name, code in an
        # answer and the text viewer.
        self.q("const m = document.createElement('div'); m.className = 'msg bot';"
               "m.innerHTML = '<code>const 이름 = \"김민지\";</code>'; document.getElementById('msgs').appendChild(m);"
               "const v = document.createElement('div'); v.className = 'viewer-text'; v.id = 'probe-viewer';"
               "v.textContent = '보고서 초안: 매출 요약'; document.body.appendChild(v)")
        self.click('.sb-account')
        wait_until(lambda: self.text('.acct-panel .acct-name') == '김민지', what='the account name')
        figures['Korean in English: name'] = self.boxes('.acct-panel .acct-name', HANGUL, 'SUIT')
        self.q("document.querySelector('.acct-backdrop').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        wait_until(lambda: not self.q("return !!document.querySelector('.acct-backdrop')"), what='account panel closed')
        figures['Korean in English: code'] = self.boxes('#msgs .msg.bot code', HANGUL, 'Noto Sans Mono CJK KR')
        figures['Korean in English: viewer'] = self.boxes('#probe-viewer', HANGUL, 'Noto Sans Mono CJK KR')
        self.shot('layout-korean-in-english')
        for name, r in figures.items():
            print('glyphs: %-28s %3d characters, %3d boxes %s%s'
                  % (name, r['chars'], len(r['boxes']), r['boxes'], ', not in its face: ' + r['foreign'] if r['foreign'] else ''))
        self.assertEqual({k: r['boxes'] for k, r in figures.items() if r['boxes']}, {})
        self.assertEqual({k: r['foreign'] for k, r in figures.items() if r['foreign']}, {})

    def active(self):
        """[id, class, inside which backdrop] of the focused element."""
        return self.q("const a = document.activeElement; const b = a && a.closest('[class*=backdrop]');"
                      "return [a.id, a.className, b ? b.className : '']")

    def key(self, k, shift=False):
        """A key as the focused element gets it."""
        self.q("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: %s, shiftKey: %s,"
               " bubbles: true, cancelable: true}))" % (json.dumps(k), 'true' if shift else 'false'))

    def frames(self, type_):
        return [f['frame'] for f in self.svc.worker()['frames'] if f['frame'].get('type') == type_]

    def type_in_composer(self, text):
        self.q("const i = document.getElementById('inp'); i.focus(); i.value = %s" % json.dumps(text))

    def test_dialogs_hold_the_keyboard(self):
        self.sign_in()
        self.send_chat('첫 질문')
        row = wait_until(lambda: self.q("const r = document.querySelector('#convos .sb-row'); return r && r.dataset.id"),
                         what='a conversation row')
        wait_until(lambda: self.text('#step') == '', what='the answer')
        chats = len(self.frames('chat'))

        # The delete dialog over a composer holding text.
        self.type_in_composer('지워지면 안 되는 초안')
        self.q("document.querySelector('.sb-row[data-id=%s]').dispatchEvent(new MouseEvent('contextmenu',"
               " {bubbles: true, cancelable: true, clientX: 120, clientY: 200}))" % json.dumps(row))
        self.click('.ctx-menu [data-act="delete"]')
        wait_until(lambda: self.q("return !!document.querySelector('.convo-delete-backdrop.show')"), what='delete dialog')
        # A destructive confirmation opens on Cancel: an Enter at once deletes nothing.
        self.assertEqual(self.q("return document.activeElement.hasAttribute('data-cancel')"), True, self.active())
        seen = []
        for shift in (False, False, False, True, False):
            self.key('Tab', shift)
            seen.append(self.q("const a = document.activeElement; return a.hasAttribute('data-ok') ? 'ok' :"
                               " a.hasAttribute('data-cancel') ? 'cancel' : a.id || a.tagName"))
        self.assertEqual(seen, ['ok', 'cancel', 'ok', 'cancel', 'ok'])
        self.key('x')
        self.shot('layout-delete-dialog')
        self.key('Enter')
        wait_until(lambda: self.frames('convo_delete'), what='the delete confirmed by Enter')
        self.assertEqual(self.frames('convo_delete'), [{'type': 'convo_delete', 'conversationId': row}])
        self.assertEqual(len(self.frames('chat')), chats, 'a key reached the composer')
        self.assertEqual(self.q("return document.getElementById('inp').value"), '지워지면 안 되는 초안')
        self.assertEqual(self.active()[0], 'inp', 'focus back in the composer')

        # The approval dialog arrives while the user types: it takes focus,
        # a stray Enter decides nothing and reaches nothing behind.
        self.q("document.getElementById('inp').value = ''")
        self.send_chat('/approval')
        wait_until(lambda: self.q("return !!document.querySelector('.approval-backdrop.show')"), what='approval dialog')
        chats = len(self.frames('chat'))
        self.assertIn('approval-backdrop', self.active()[2])
        self.type_in_composer('계속 쓰는 글')
        self.q("document.getElementById('inp').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter',"
               " bubbles: true, cancelable: true}))")
        self.assertIn('approval-backdrop', self.active()[2], 'focus taken back into the dialog')
        self.key('Enter')
        seen = []
        for _ in range(3):
            self.key('Tab')
            seen.append(self.active()[0])
        self.assertEqual(seen, ['approval-reject', 'approval-approve', 'approval-reject'])
        self.shot('layout-approval-dialog')
        self.assertEqual(self.frames('approval_decision'), [])
        self.assertEqual(len(self.frames('chat')), chats, 'a key reached the composer')
        self.key('Escape')
        decision = wait_until(lambda: self.frames('approval_decision'), what='the decision')
        self.assertEqual([d['approve'] for d in decision], [False])
        self.assertFalse(self.q("return !!document.querySelector('.approval-backdrop')"))
        self.assertEqual(self.active()[0], 'inp', 'focus back in the composer')


class DirectMessagesLayoutTest(SignedInCase):
    profiles = ('dm',)

    def post(self, path, body):
        req = urllib.request.Request(self.svc.base_url + path, data=json.dumps(body).encode(), method='POST',
                                     headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(req, context=ssl.create_default_context(cafile=self.svc.ca_file)) as r:
            return json.load(r)

    def test_long_conversation_scrolls_and_short_bubbles_stay_on_one_line(self):
        for i in range(42):
            self.post('/__fake/dm/incoming', {'threadId': 't-lee', 'body': '메시지 %d: 오늘 회의 자료를 확인해 주세요.' % i})
        self.post('/__fake/dm/incoming', {'threadId': 't-lee', 'body': ('긴 글 ' * 1250)[:5000]})
        self.post('/__fake/dm/incoming', {'threadId': 't-lee', 'body': '네, 지금 보고 있어요'})
        self.sign_in()
        self.click('#dmbtn')
        wait_until(lambda: self.q("return !!document.querySelector('.dm-thread[data-tid=\"t-lee\"]')"), what='threads')
        self.click('.dm-thread[data-tid="t-lee"]')
        wait_until(lambda: self.q("return document.querySelectorAll('#dmmsgs .dm-msg-row').length") >= 46,
                   what='the messages of t-lee')
        wait_until(lambda: self.q("return document.querySelector('#dmmsgs .dm-msg-row:last-child').textContent"
                                  ".includes('지금 보고 있어요')"), what='the newest message drawn')
        g = self.q("const r = (s) => document.querySelector(s).getBoundingClientRect();"
                   "const m = document.getElementById('dmmsgs'); const rows = m.querySelectorAll('.dm-msg-row');"
                   "const last = rows[rows.length - 1].getBoundingClientRect();"
                   "const bubble = rows[rows.length - 1].querySelector('.dm-msg');"
                   "const range = document.createRange(); range.selectNodeContents(bubble);"
                   "const lines = new Set([...range.getClientRects()].map((x) => Math.round(x.top))).size;"
                   "return {window: innerHeight, composerBottom: r('.dm-composer').bottom,"
                   " listBottom: r('#dmmsgs').bottom, lastTop: last.top, lastBottom: last.bottom, scrollTop: m.scrollTop,"
                   " scrollHeight: m.scrollHeight, clientHeight: m.clientHeight, shortLines: lines,"
                   " shortWidth: bubble.getBoundingClientRect().width, send: document.getElementById('dmsend').getAttribute('aria-label')}")
        print('geometry:', json.dumps(g, sort_keys=True))
        self.shot('layout-dm-long')
        self.assertLessEqual(g['composerBottom'], g['window'])
        self.assertGreater(g['scrollHeight'], g['clientHeight'])
        self.assertGreaterEqual(g['scrollTop'] + g['clientHeight'], g['scrollHeight'] - 2, 'opened at its end')
        self.assertLessEqual(g['lastBottom'], g['listBottom'] + 1)
        self.assertGreaterEqual(g['lastTop'], 0)
        self.assertEqual(g['shortLines'], 1)
        self.assertEqual(g['send'], '보내기')


ORG = 'ws-2'
LONG_NAME = '글로벌 전략 기획 및 해외 사업 개발 협력 본부'


class LayoutTest(SignedInCase):
    profiles = ('org_live',)
    scenario = {'routes': [
        route('GET', '/api/org/departments', {'departments': [
            {'id': 'd1', 'name': LONG_NAME, 'parentId': None, 'agents': [], 'members': []}]}),
        route('GET', '/api/connector-catalog', {'connectors': [{'key': 'erp', 'label': 'ERP', 'status': 'active'}]}),
        route('GET', '/api/connections', {'connections': []}),
        route('GET', '/api/db-grants', {'grants': []}),
        route('GET', '/api/connector/activation/requests', {'requests': []}),
    ]}

    def test_chart_node_sidebar_account_palette_and_names(self):
        # Each part on its own (subTest), so that one fault does not hide the others.
        self.sign_in()

        with self.subTest('names of icon-only buttons, in the page language'):
            names = self.q("return ['send', 'attach', 'sbtoggle', 'gridtoggle', 'depttoggle', 'connfab']"
                           ".map((id) => document.getElementById(id).getAttribute('aria-label'))")
            self.assertEqual(names, ['보내기', '이미지 첨부', '사이드바 열기/닫기', '격자 보기', '조직도', '커넥터'])

        with self.subTest('the account line is reached with Tab and opened with Enter'):
            self.assertEqual(self.q("const a = document.querySelector('.sb-account');"
                                    "return [a.tabIndex, a.getAttribute('role')]"), [0, 'button'])
            self.q("const a = document.querySelector('.sb-account'); a.focus();"
                   "a.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}))")
            wait_until(lambda: self.q("return !!document.querySelector('.acct-item[data-act=\"settings\"]')"),
                       what='the account panel from the keyboard')
        if not self.q("return !!document.querySelector('.acct-item[data-act=\"settings\"]')"):
            self.click('.sb-account')
            wait_until(lambda: self.q("return !!document.querySelector('.acct-item')"), what='account panel')
        self.click('.acct-item[data-act="settings"]')
        wait_until(lambda: self.q("return !!document.querySelector('#app > .settings-page')"), what='settings page')
        with self.subTest('the settings switches are named by their rows'):
            switches = self.q("return [...document.querySelectorAll('.settings-page .switch')].map((s) => {"
                              " const l = s.getAttribute('aria-labelledby'); const e = l && document.getElementById(l);"
                              " return e ? e.textContent : null; })")
            self.assertEqual(switches, ['24/7 자율 근무', '자동 승인'])
        self.click('#settings-back')

        with self.subTest('the collapsed sidebar keeps its toggle, with an icon'):
            self.click('#sbtoggle')
            wait_until(lambda: self.q("return document.querySelector('.sidebar').getBoundingClientRect().width === 0"),
                       what='sidebar collapsed')
            self.shot('layout-sidebar-collapsed')
            icon = self.q("const i = document.querySelector('#sbtoggle svg'); if (!i) return null;"
                          "const r = i.getBoundingClientRect(); const s = getComputedStyle(document.getElementById('sbtoggle'));"
                          "return [Math.round(r.left), Math.round(r.top), Math.round(r.width), s.visibility, s.opacity]")
            self.assertIsNotNone(icon)
            self.assertGreaterEqual(icon[0], 0)
            self.assertGreater(icon[2], 10)
            self.assertEqual(icon[3:], ['visible', '1'])
        self.click('#sbtoggle')

        self.click('#gridtoggle')
        wait_until(lambda: self.q("return !!document.querySelector('#deptview .dept-node[data-dept=\"d1\"] .dept-node-name')"),
                   what='the chart')
        with self.subTest('a long department name stays inside its node, clipped, with its tooltip'):
            node = self.q("const n = document.querySelector('#deptview .dept-node[data-dept=\"d1\"]');"
                          "const t = n.querySelector('.dept-node-name'); const nr = n.getBoundingClientRect();"
                          "const tr = t.getBoundingClientRect(); const s = getComputedStyle(t);"
                          "const hs = [...n.querySelectorAll('.dept-handle')].map((h) => h.getBoundingClientRect());"
                          "const over = hs.filter((h) => h.left < tr.right && h.right > tr.left && h.top < tr.bottom"
                          " && h.bottom > tr.top).length;"
                          "return {title: t.title, overflow: s.textOverflow, textRight: tr.right - nr.right,"
                          " clipped: t.scrollWidth > t.clientWidth, handlesOnText: over, handles: hs.length}")
            print('chart node:', json.dumps(node, ensure_ascii=False, sort_keys=True))
            self.shot('layout-chart-long-name')
            self.assertEqual(node['title'], LONG_NAME)
            self.assertEqual(node['overflow'], 'ellipsis')
            self.assertTrue(node['clipped'], node)
            self.assertLessEqual(node['textRight'], -10, 'the text ends inside the padding')
            self.assertGreater(node['handles'], 0)
            self.assertEqual(node['handlesOnText'], 0)

        wait_until(lambda: self.q("const b = document.getElementById('connfab'); return b && !b.hidden"),
                   what='connector button')
        self.click('#connfab')
        wait_until(lambda: self.q("const b = document.querySelector('.conn-backdrop');"
                                  "return !!b && getComputedStyle(b).opacity === '1'"), what='palette')
        self.shot('layout-palette')
        with self.subTest('the connector palette closes from its own button'):
            close = self.q("const b = document.querySelector('.conn-panel .conn-close'); if (!b) return null;"
                           "const r = b.getBoundingClientRect();"
                           "return [b.getAttribute('aria-label'), r.width > 0 && r.top >= 0 && r.right <= innerWidth]")
            self.assertEqual(close, ['닫기', True])
            self.click('.conn-panel .conn-close')
            wait_until(lambda: not self.q("return !!document.querySelector('.conn-backdrop')"), what='palette closed')


class ChartAndPaletteAt1040Test(SignedInCase):
    """At the window's 1040 x 720: a selected node's talk button is not covered
    by the node below it and the selected node covers none of that node; the
    palette's catalogue row shows the connector's name and keeps each button's
    text inside its button, in English, Thai and Traditional Chinese."""
    profiles = ('org_live',)
    scenario = {'routes': [
        route('GET', '/api/org/departments', {'departments': [
            {'id': d, 'name': name, 'parentId': parent, 'agents': [{'id': d + '-a', 'name': 'Agent'}],
             'members': [{'userId': 'u-%d' % i, 'name': 'Member %d' % i} for i in range(4)]}
            for d, name, parent in (('d1', 'Sales', None), ('d2', 'Support', 'd1'))]}),
        route('GET', '/api/connector-catalog', {'connectors': [
            {'key': 'erp', 'label': 'ERP', 'status': 'active'},
            {'key': 'postgresql', 'label': 'PostgreSQL', 'status': 'available'}]}),
        route('GET', '/api/connections', {'connections': [{'connectorKey': 'erp', 'status': 'active', 'connectionRef': 'c1'}]}),
        route('GET', '/api/db-grants', {'grants': [{'connectorKey': 'erp', 'deptId': d, 'connectionRef': 'c1'}
                                                   for d in ('d1', 'd2')]}),
        route('GET', '/api/connector/activation/requests', {'requests': []}),
    ]}

    def test_selected_node_and_catalogue_row(self):
        self.sign_in()
        self.click('#gridtoggle')
        wait_until(lambda: self.q("return document.querySelectorAll('#deptview .dept-node.dept .dept-node-name').length") == 2,
                   timeout=60, what='the chart')
        self.q("document.querySelector('#deptview .dept-node[data-dept=\"d1\"]').click()")
        wait_until(lambda: self.q("return !!document.querySelector('#deptview .dept-node.selected .dept-node-talk')"),
                   timeout=60, what='the talk button')
        g = self.q("const r = (e) => e.getBoundingClientRect();"
                   "const a = document.querySelector('.dept-node[data-dept=\"d1\"]');"
                   "const b = document.querySelector('.dept-node[data-dept=\"d2\"]');"
                   "const talk = a.querySelector('.dept-node-talk'); const t = r(talk);"
                   "const hit = document.elementFromPoint(t.left + t.width / 2, t.top + t.height / 2);"
                   "const meet = (x, y) => x.left < y.right && x.right > y.left && x.top < y.bottom && x.bottom > y.top;"
                   "const controls = [b, ...b.querySelectorAll('.dept-handle, button')].map(r);"
                   "return {selected: [r(a).top, r(a).bottom], below: [r(b).top, r(b).bottom],"
                   " talkShown: talk.contains(hit), covers: controls.filter((c) => meet(r(a), c)).length}")
        print('chart nodes:', json.dumps(g, sort_keys=True))
        self.shot('layout-chart-selected')
        with self.subTest('the selected node'):
            self.assertTrue(g['talkShown'], g)
            self.assertEqual(g['covers'], 0, g)

        for lang in ('en', 'th', 'zh-tw'):
            self.switch_language(lang)
            wait_until(lambda: self.q("return !!document.querySelector('.shell #gridtoggle')"), what='main window')
            if not self.q("return !!document.querySelector('#deptview .dept-node.dept')"):
                self.click('#gridtoggle')
            wait_until(lambda: self.q("const b = document.getElementById('connfab'); return b && !b.hidden"),
                       timeout=60, what='connector button')
            self.click('#connfab')
            wait_until(lambda: self.q("const b = document.querySelector('.conn-backdrop');"
                                      "return !!b && getComputedStyle(b).opacity === '1'"
                                      " && !!document.querySelector('.conn-activate[data-key=\"postgresql\"]')"),
                       timeout=60, what='palette')
            row = self.q("const b = document.querySelector('.conn-activate[data-key=\"postgresql\"]');"
                         "const row = b.closest('.conn-row'); const name = row.querySelector('.conn-name');"
                         "const probe = document.createElement('span'); probe.style.cssText = 'position:absolute;white-space:nowrap';"
                         "probe.textContent = name.textContent; name.appendChild(probe);"
                         "const text = probe.getBoundingClientRect().width; probe.remove();"
                         "const inside = (e) => { const r = document.createRange(); r.selectNodeContents(e);"
                         " const o = e.getBoundingClientRect();"
                         " return [...r.getClientRects()].every((x) => x.left >= o.left - 0.5 && x.right <= o.right + 0.5"
                         " && x.top >= o.top - 0.5 && x.bottom <= o.bottom + 0.5); };"
                         "return {name: name.textContent, width: name.getBoundingClientRect().width, text,"
                         " buttons: [...row.querySelectorAll('button')].map((x) => [x.textContent, inside(x)])}")
            print('catalogue row (%s):' % lang, json.dumps(row, ensure_ascii=False, sort_keys=True))
            self.shot('layout-palette-catalogue-' + lang)
            with self.subTest(lang=lang):
                self.assertEqual(row['name'], 'PostgreSQL')
                self.assertGreaterEqual(row['width'], row['text'] - 0.5, row)
                self.assertEqual([ok for _t, ok in row['buttons']], [True, True], row)
            self.click('.conn-panel .conn-close')
            wait_until(lambda: not self.q("return !!document.querySelector('.conn-backdrop')"), what='palette closed')

if __name__ == '__main__':
    unittest.main(verbosity=2)
