"""An input method's composition across the page's redraws, in the real
window with keys from the X server (input_methods.py): with GTK's simple
input method and with ibus-hangul, each redraw that an answer brings while
the user composes lands inside the composition (compositionstart seen, no
compositionend yet; the fake service holds the answer until then), and the
composition ends with the whole text in the field, the keys after it
landing there too, and Enter sending what was typed:

- the DM composer, when the block list answers and when a group image's
  upload answers;
- the set-up chat's input, on two helper replies (each drawn, then drawn
  once more when its text is all shown);
- the main composer, when the socket of the workspace it was drawn for
  opens and the window is drawn again in place (a switch to another
  workspace and back before the first one's socket came).

And the main composer's caret on the way back from the direct messages and
the web tabs by keyboard: Tab into the composer and type, the letter lands
where the caret was.

Each test has a display, a session bus and a keyring of its own (the ibus
daemon runs on that bus), so it takes no turn with the other signed-in
tests."""

import json
import time
import unittest

from input_methods import HANGUL, SIMPLE, InputMethodCase
from own_session import OwnSession
from signed_in import SignedInCase, wait_until
from xkeys import OwnDisplay

CONNECTOR = 'erp_mssql'
HELPER_REPLY = '계정을 이 채팅에 입력해 주세요.'
CORS = {'Access-Control-Allow-Origin': '*'}


def frame_type(entry):
    """The type of a frame the fake worker received (a ping is plain text)."""
    return entry['frame'].get('type') if isinstance(entry['frame'], dict) else None


def route(method, path, answer, **extra):
    return dict({'method': method, 'path': path, 'status': 200, 'json': answer}, **extra)


SCENARIO = {'routes': [
    # A database connector whose set-up chat asks for the account.
    route('GET', '/api/connector-catalog', {'connectors': [{
        'key': CONNECTOR, 'label': 'ERP 데이터베이스', 'status': 'active', 'engine': 'mssql', 'fields': [
            {'name': 'host', 'label': '서버주소', 'required': True},
            {'name': 'port', 'label': '포트', 'required': True},
            {'name': 'user', 'label': '아이디', 'required': True},
            {'name': 'password', 'label': '암호', 'required': True, 'secret': True}]}]}),
    route('GET', '/api/connections', {'connections': []}),
    route('GET', '/api/db-grants', {'grants': []}),
    route('GET', '/api/connector/activation/requests', {'requests': []}),
    route('GET', '/api/connector/launcher-status',
          {'devices': [{'deviceId': 'pc-1', 'online': True, 'minVersionOk': True, 'lastSeenAt': int(time.time())}]}),
    route('POST', '/api/connector/discover', {'candidates': [
        {'engine': 'mssql', 'host': '10.1.2.3', 'port': 1433, 'evidence': ['SQL Server 2019']}]}),
    route('POST', '/api/connector/setup-chat', {'reply': HELPER_REPLY, 'actions': []}),
    # The web tabs' hand-off.
    {'method': 'OPTIONS', 'path': '/api/auth/ott', 'status': 204, 'body': '',
     'headers': dict(CORS, **{'Access-Control-Allow-Methods': 'POST',
                              'Access-Control-Allow-Headers': 'authorization, content-type'})},
    route('POST', '/api/auth/ott', {'ott': 'e2e-ott'}, headers=CORS),
    {'method': 'GET', 'path': '/api/auth/handoff', 'body': '<!doctype html><title>hand-off</title>',
     'headers': {'Content-Type': 'text/html; charset=utf-8'}},
]}

# A file chosen in the group image's file input (its bytes in base64).
CHOOSE_IMAGE = """
const input = document.getElementById('dmavafile');
const files = new DataTransfer();
files.items.add(new File([Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0))], 'group.png', {type: 'image/png'}));
input.files = files.files;
input.dispatchEvent(new Event('change', {bubbles: true}));
"""
PNG_1X1 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg=='


class ComposingTests:
    """The cases, for each input method (the classes below)."""

    profiles = ('dm',)
    scenario = SCENARIO

    def held(self, method, path, count=1):
        wait_until(lambda: self.svc.waiting(method, path) >= count, what='%s %s held' % (method, path))

    def compose_across(self, selector, method, path, drawn, end=True):
        """Composes in the field at `selector` while the held answer to
        `method` `path` is let go and the page draws it (`drawn()`), then
        finishes: the field holds the input method's whole text."""
        self.begin_typing(selector)
        self.open_composition()
        self.svc.release(method, path, end=end)
        wait_until(drawn, what='the answer of %s drawn' % path)
        self.assertComposing()
        self.finish_composition()
        self.wait_for_value(selector, self.im.text)

    def sent(self, method, path):
        return [json.loads(r['body']) for r in self.svc.requests()
                if r['method'] == method and r['target'].split('?')[0] == path]

    def open_thread(self, tid):
        self.click('.dm-thread[data-tid="%s"]' % tid)
        wait_until(lambda: self.q("return document.querySelectorAll('#dmmsgs .dm-msg-row').length > 0"
                                  " && !!document.getElementById('dminp')"), what='the messages of ' + tid)

    def send_from_dm_composer(self, tid):
        self.keys.press('Return')
        wait_until(lambda: self.sent('POST', '/api/dm/messages'), what='the message sent')
        self.assertEqual(self.sent('POST', '/api/dm/messages'), [{'threadId': tid, 'body': self.im.text.strip()}])

    def test_the_dm_composer_keeps_its_composition_when_the_block_list_answers(self):
        self.sign_in()
        self.svc.hold('GET', '/api/dm/block')
        self.click('#dmbtn')
        wait_until(lambda: self.q("return !!document.querySelector('.dm-thread[data-tid=\"t-lee\"]')"),
                   what='the thread list')
        self.held('GET', '/api/dm/block')
        self.open_thread('t-lee')
        self.compose_across('#dminp', 'GET', '/api/dm/block', lambda: self.answered('/api/dm/block'))
        self.send_from_dm_composer('t-lee')

    def test_the_dm_composer_keeps_its_composition_when_a_group_image_is_uploaded(self):
        self.sign_in()
        self.click('#dmbtn')
        # The panel's block list is in before the upload.
        wait_until(lambda: self.answered('/api/dm/block') and self.q(
            "return !!document.querySelector('.dm-thread[data-tid=\"t-team\"]')"), what='the thread list')
        self.open_thread('t-team')
        self.svc.hold('POST', '/api/dm/threads/image')
        self.c.script(CHOOSE_IMAGE, PNG_1X1)
        self.held('POST', '/api/dm/threads/image')
        self.compose_across('#dminp', 'POST', '/api/dm/threads/image', lambda: self.answered('/api/dm/threads/image'))
        self.send_from_dm_composer('t-team')

    def test_the_setup_chat_input_keeps_its_composition(self):
        self.sign_in()
        self.click('#gridtoggle')
        wait_until(lambda: self.q("const b = document.getElementById('connfab'); return b && !b.hidden"),
                   what='the connector button')
        self.click('#connfab')
        wait_until(lambda: self.q("return !!document.querySelector('.conn-activate')"), what='the palette')
        self.svc.hold('POST', '/api/connector/setup-chat')
        self.click('.conn-activate')
        self.held('POST', '/api/connector/setup-chat')

        def replies_shown(n):
            # A reply is drawn, typed out, and drawn once more whole.
            return lambda: self.q("return [...document.querySelectorAll('.ca-bubble')]"
                                  ".filter(b => b.textContent === %s).length" % json.dumps(HELPER_REPLY)) == n

        # The helper asks for the account while the user composes a question.
        self.compose_across('.ca-input', 'POST', '/api/connector/setup-chat', replies_shown(1), end=False)
        self.keys.press('question')
        self.wait_for_value('.ca-input', self.im.text + '?')
        self.keys.press('Return')
        wait_until(lambda: len(self.sent('POST', '/api/connector/setup-chat')) == 2, what='the question sent')
        asked = self.sent('POST', '/api/connector/setup-chat')[1]['messages']
        self.assertEqual(asked[-1], {'role': 'user', 'content': self.im.text + '?'})

        # The helper answers it while the user composes again.
        self.held('POST', '/api/connector/setup-chat')
        self.compose_across('.ca-input', 'POST', '/api/connector/setup-chat', replies_shown(2))

    def test_the_main_composer_keeps_its_composition(self):
        self.sign_in()

        def opened():
            return len([f for f in self.svc.worker()['frames'] if frame_type(f) == 'register'])
        wait_until(lambda: opened() == 1, what='the socket open')
        # Away to another workspace and back before its socket came: the
        # window stays the one drawn for this workspace, and is drawn again
        # in place when this workspace's socket opens.
        self.svc.hold('POST', '/api/auth/worker-token')
        self.q("window.__ornaveTestSwitchWorkspace('ws-1')")
        self.held('POST', '/api/auth/worker-token')
        self.q("window.__ornaveTestSwitchWorkspace('ws-2')")
        self.held('POST', '/api/auth/worker-token', 2)
        # The page registers in the handler that draws the window: once the
        # worker has the frame, a script of the page runs after the drawing.
        self.compose_across('#inp', 'POST', '/api/auth/worker-token', lambda: opened() == 2)
        self.keys.press('Return')

        def chats():
            return [f['frame']['text'] for f in self.svc.worker()['frames'] if frame_type(f) == 'chat']
        wait_until(chats, what='the question sent')
        self.assertEqual(chats(), [self.im.text.strip()])


class GtkSimpleTest(ComposingTests, InputMethodCase, OwnDisplay, OwnSession, SignedInCase):
    im = SIMPLE

    def tab_to(self, selector, limit=40):
        """Presses Tab until the focus is on `selector`, each press once the
        one before has moved the focus."""
        def at():
            return self.q("const a = document.activeElement; return [a.matches(%s), a.outerHTML.slice(0, 80)]"
                          % json.dumps(selector))
        for _ in range(limit):
            here, was = at()
            if here:
                return
            self.keys.press('Tab')
            wait_until(lambda: at()[1] != was, timeout=30, what='the focus moved by Tab')
        self.fail('Tab never reached ' + selector)

    def test_the_caret_comes_back_by_keyboard(self):
        self.sign_in()
        # name, the button that opens the view, its way back, what shows it
        views = [('the direct messages', '#dmbtn', '#dmback', '.dm-shell'),
                 ('the web tabs', '#appsbtn', '#embback', '.emb-shell')]
        for name, opener, back, shown in views:
            with self.subTest(view=name):
                self.q("const i = document.getElementById('inp'); i.value = 'alpha beta gamma'; i.focus();"
                       "i.setSelectionRange(10, 10)")
                self.q("document.querySelector(%s).focus()" % json.dumps(opener))
                self.keys.press('Return')
                wait_until(lambda: self.q("return !!document.querySelector(%s)" % json.dumps(back)), what=name)
                self.q("document.querySelector(%s).focus()" % json.dumps(back))
                self.keys.press('Return')
                wait_until(lambda: self.q("return !!document.querySelector('.shell #inp')"
                                          " && document.activeElement.matches(%s)" % json.dumps(opener)),
                           what='the main window, the focus on ' + opener)
                self.tab_to('#inp')
                self.keys.press('X')
                wait_until(lambda: 'X' in self.q("return document.getElementById('inp').value"), what='the X typed')
                self.assertEqual(self.q("return document.getElementById('inp').value"), 'alpha betaX gamma')
                self.q("document.getElementById('inp').value = ''")


class IbusHangulTest(ComposingTests, InputMethodCase, OwnDisplay, OwnSession, SignedInCase):
    im = HANGUL


if __name__ == '__main__':
    unittest.main(verbosity=2)
