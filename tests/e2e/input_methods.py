"""Input methods in the real window: XTest keys through GTK's input method
into the web view, the way a user composes text that no single key gives.

Two input methods, each described by the keys that open a composition (its
preedit shows in the field, compositionstart with no compositionend yet),
the keys that finish it, a few keys after it, and the text all of them give:
- GTK's simple input method: `dead_acute` then `e` gives "é";
- ibus with ibus-hangul (Debian's packages): ibus-daemon runs on the test's
  own session bus (own_session.py), the client reaches it by IBUS_ADDRESS;
  Shift+space turns Hangul on, `g k s` composes 한, `r m f space` ends it
  and gives 글 and a space.

    class MyTest(InputMethodCase, OwnDisplay, OwnSession, SignedInCase):
        im = SIMPLE
        def test_x(self):
            self.sign_in()
            self.begin_typing('#dminp')       # the probe, the focus, the input method ready
            self.open_composition()           # waits until the preedit shows
            ...the redraw...; self.assertComposing()
            self.finish_composition()         # the rest of the keys
            self.wait_for_value('#dminp', self.im.text)

The probe records, in the page, each composition event and where it went,
and each answer body the page has read (by its path), marked only once the
tasks that the reading ran have run: `answered(path)` is true once the page
has done with that answer what it does at once (its redraw among it).
"""

import json
import os
import subprocess

from signed_in import wait_until

PROBE = r"""
if (!window.__ime) {
  const ime = window.__ime = {events: [], read: [], field: null};
  const where = (t) => t === ime.field ? 'field' : t && t.id ? '#' + t.id : String(t && t.nodeName);
  for (const type of ['compositionstart', 'compositionupdate', 'compositionend']) {
    document.addEventListener(type, (e) => ime.events.push({type, data: e.data, at: where(e.target)}), true);
  }
  // Marked after the reader's own continuations: they run as microtasks
  // before any timer does.
  for (const m of ['json', 'text', 'arrayBuffer', 'blob', 'formData']) {
    const own = Response.prototype[m];
    Response.prototype[m] = function (...args) {
      const read = own.apply(this, args);
      const path = this.url ? new URL(this.url).pathname : '';
      read.then(() => setTimeout(() => ime.read.push(path)), () => {});
      return read;
    };
  }
}
"""


class InputMethod:
    """One input method: the client's environment for it and its keys."""

    def __init__(self, name, env, opening, preedit, closing, after, text):
        self.name = name
        self.client_env = env
        self.opening = opening  # keys that leave `preedit` composing
        self.preedit = preedit
        self.closing = closing  # keys that finish the composition
        self.after = after  # keys after it, Backspace among them
        self.text = text  # what all of them give in an empty field

    def start(self, session):
        """Starts what the input method needs on `session` (a PrivateSession);
        gives the client's environment."""
        return dict(self.client_env)

    def switch_on(self, case):
        """Makes the input method compose in the focused field of `case`'s client."""


class Ibus(InputMethod):
    """ibus-daemon on the test's session bus with the Hangul engine as the
    global one; Shift+space turns Hangul on in the field."""

    def start(self, session):
        address = 'unix:path=' + os.path.join(session.dir, 'ibus')
        # No panel (it would switch the keyboard layout); an in-memory
        # configuration, which the Hangul engine reads.
        env = session.env(IBUS_ADDRESS=address, GSETTINGS_BACKEND='memory')
        session.start(['ibus-daemon', '--panel=disable', '--emoji-extension=disable', '--config=/usr/libexec/ibus-memconf',
                       '--address=' + address], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def engine_set():
            done = subprocess.run(['ibus', 'engine', 'hangul'], env=env, capture_output=True, timeout=60)
            return done.returncode == 0 and subprocess.run(['ibus', 'engine'], env=env, capture_output=True, text=True,
                                                           timeout=60).stdout.strip() == 'hangul'
        wait_until(engine_set, what='ibus with the Hangul engine')
        return dict(self.client_env, IBUS_ADDRESS=address)

    def switch_on(self, case):
        # The client's input context reaches the daemon in its own time, and
        # a key before that goes past the engine: so Hangul counts as on
        # only once a "g" composes ㅎ. A "g" that went past is taken out
        # again, and Shift+space turns Hangul on (or, with no engine yet,
        # goes past too) before the next "g".
        for attempt in range(20):
            case.q("window.__ime.events = []")
            case.keys.press(*(('shift+space',) if attempt else ()), 'g')
            seen = wait_until(lambda: case.q("return window.__ime.events.some(e => e.type === 'compositionupdate'"
                                             " && e.data === 'ㅎ') ? 'composing' :"
                                             " document.activeElement.value.endsWith('g') && 'past'"),
                              timeout=30, what='a key through ibus')
            if seen == 'composing':
                case.keys.press('BackSpace')
                wait_until(lambda: case.q("const e = window.__ime.events; return e.length && e[e.length - 1].type"
                                          " === 'compositionend' && !document.activeElement.value"),
                           timeout=30, what='the composition taken back')
                return
            case.q("document.activeElement.value = ''")
        raise AssertionError('ibus never composed Hangul in the field')


SIMPLE = InputMethod('GTK simple', {'GTK_IM_MODULE': 'gtk-im-context-simple'}, opening=('a', 'dead_acute'),
                     preedit='´', closing=('e',), after=('b', 'c', 'BackSpace'), text='aéb')
HANGUL = Ibus('ibus-hangul', {'GTK_IM_MODULE': 'ibus'}, opening=('g', 'k', 's'), preedit='한',
              closing=('r', 'm', 'f', 'space'), after=('1', '2', 'BackSpace'), text='한글 1')


class InputMethodCase:
    """Mixed in before OwnDisplay and OwnSession (whose display and bus it
    uses): the client composes with `im`; `self.keys` types."""

    im = SIMPLE

    def setUp(self):
        super().setUp()
        self.env.update(self.im.start(self.session))

    def sign_in(self, *args, **kwargs):
        c = super().sign_in(*args, **kwargs)
        self.q(PROBE)
        return c

    def begin_typing(self, selector):
        """Puts the focus in the field (and the window's X focus with it),
        the input method composing there, and marks the field: the
        composition events say whether they went to this very element."""
        self.assertTrue(self.q("const e = document.querySelector(%s); if (!e) return false; e.focus();"
                               "window.__ime.field = e; return document.activeElement === e" % json.dumps(selector)),
                        selector)
        self.keys.focus_window()
        self.im.switch_on(self)
        self.q("window.__ime.events = []")

    def open_composition(self):
        self.keys.press(*self.im.opening)
        wait_until(lambda: self.q("return window.__ime.events.some(e => e.type === 'compositionupdate' && e.data === %s)"
                                  % json.dumps(self.im.preedit)), timeout=30, what='the preedit ' + self.im.preedit)

    def composition(self):
        """The composition events since the field was marked."""
        return self.q("return window.__ime.events")

    def assertComposing(self):
        """A composition began and has not ended: what is tested happens
        inside it."""
        events = self.composition()
        starts = [i for i, e in enumerate(events) if e['type'] == 'compositionstart']
        self.assertTrue(starts and not any(e['type'] == 'compositionend' for e in events[starts[-1]:]), events)

    def finish_composition(self):
        self.keys.press(*self.im.closing, *self.im.after)

    def answered(self, path, count=1):
        """Whether the page has read `count` answers of `path` and done what
        it does at once with them."""
        return self.q("return window.__ime.read.filter(p => p === %s).length" % json.dumps(path)) >= count

    def wait_for_value(self, selector, want, timeout=30):
        """Waits until the field at `selector` holds `want`; fails with what
        it holds, whether it is the marked element and the composition's
        events."""
        def state():
            return self.q("const e = document.querySelector(%s); return e && {value: e.value,"
                          " same: e === window.__ime.field, focused: e === document.activeElement}" % json.dumps(selector))
        try:
            wait_until(lambda: (state() or {}).get('value') == want, timeout=timeout, what=selector + ' = ' + repr(want))
        except AssertionError:
            self.fail('%s: %r, not %r (%s; events %s)' % (selector, state(), want, self.im.name, self.composition()))
