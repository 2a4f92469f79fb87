"""The page's script dialogs in the real window: alert, confirm and prompt
show as the window's own dialogs (titled with the product name, transient for
the window, modal), and their answer goes back to the page. The dialogs are
found and answered through the X server, as a user's keyboard would."""

import ctypes
import ctypes.util
import time
import unittest

from harness import Client
from test_host_faults import all_pids, ppid
from signed_in import wait_until

PRODUCT = 'ORNAVE'


class _XClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [('xclient', _XClientMessage), ('pad', ctypes.c_long * 24)]


class _XWindowAttributes(ctypes.Structure):
    # Only map_state is read; the rest is room for the whole structure.
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int), ('height', ctypes.c_int),
                ('border_width', ctypes.c_int), ('depth', ctypes.c_int), ('visual', ctypes.c_void_p),
                ('root', ctypes.c_ulong), ('class_', ctypes.c_int), ('bit_gravity', ctypes.c_int),
                ('win_gravity', ctypes.c_int), ('backing_store', ctypes.c_int),
                ('backing_planes', ctypes.c_ulong), ('backing_pixel', ctypes.c_ulong),
                ('save_under', ctypes.c_int), ('colormap', ctypes.c_ulong), ('map_installed', ctypes.c_int),
                ('map_state', ctypes.c_int), ('pad', ctypes.c_long * 16)]


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to those read here.
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int),
                ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


class X:
    """The few Xlib calls the test needs: the top-level windows with their
    names and owners, a key press, a close request."""

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
        self.xtst = ctypes.CDLL(ctypes.util.find_library('Xtst') or 'libXtst.so.6')
        x = self.x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XGetTransientForHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(_XEvent)]
        x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        # Other tests' windows come and go on the same display: one that goes
        # between listing and reading it is a failed request, not a reason to
        # end the test process (Xlib's default handler exits). Its call then
        # answers 0, which the callers read as "not there".
        self._on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler.restype = ctypes.c_void_p
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler(ctypes.cast(self._on_error, ctypes.c_void_p))
        self.d = x.XOpenDisplay(None)
        if not self.d:
            raise AssertionError('cannot open the display')

    def close(self):
        self.x.XCloseDisplay(self.d)

    def windows(self):
        """(window, title, owner) of every mapped top-level window; owner is
        the window it is transient for, or 0."""
        x, d = self.x, self.d
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x.XSync(d, 0)
        if not x.XQueryTree(d, x.XDefaultRootWindow(d), ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(children), ctypes.byref(n)):
            return []
        out = []
        for i in range(n.value):
            w = children[i]
            attrs = _XWindowAttributes()
            if not x.XGetWindowAttributes(d, w, ctypes.byref(attrs)) or attrs.map_state != 2:  # IsViewable
                continue
            owner = ctypes.c_ulong()
            if not x.XGetTransientForHint(d, w, ctypes.byref(owner)):
                owner.value = 0
            name = ctypes.c_char_p()
            title = None
            if x.XFetchName(d, w, ctypes.byref(name)) and name.value is not None:
                title = name.value.decode('utf-8', 'replace')
                x.XFree(name)
            out.append((w, title, owner.value))
        if children:
            x.XFree(children)
        return out

    def colours(self, window):
        """The colours (0xRRGGBB) of `window`'s pixels, row by row (a 32-bit
        little-endian screen, as Xvfb's)."""
        x, d = self.x, self.d
        attrs = _XWindowAttributes()
        if not x.XGetWindowAttributes(d, window, ctypes.byref(attrs)):
            return []
        image = x.XGetImage(d, window, 0, 0, attrs.width, attrs.height, 0xffffffff, 2)  # ZPixmap
        if not image:
            return []
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                return []
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            return [int.from_bytes(data[i:i + 3], 'little') for i in range(0, len(data), 4)]
        finally:
            x.XFree(im.data)
            x.XFree(image)

    def pid(self, window):
        """The process that made `window` (its _NET_WM_PID), or None."""
        x, d = self.x, self.d
        kind, size, count, after, data = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(),
                                          ctypes.c_void_p())
        atom = x.XInternAtom(d, b'_NET_WM_PID', 0)
        if x.XGetWindowProperty(d, window, atom, 0, 1, 0, 6, ctypes.byref(kind), ctypes.byref(size),  # XA_CARDINAL
                                ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0:
            return None
        if not data.value:
            return None
        try:
            # Xlib hands a 32-bit property over as longs.
            return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if size.value == 32 and count.value else None
        finally:
            x.XFree(data)

    def dialogs(self, client=None):
        """(window, title) of every mapped top-level window transient for
        another; with `client`, only those of its processes (other tests'
        clients share the display)."""
        pids = client_pids(client) if client else None
        return [(w, title) for w, title, owner in self.windows() if owner and (pids is None or self.pid(w) in pids)]

    def press(self, window, keysym):
        """Gives `window` the keyboard and presses the key `keysym`."""
        x, d = self.x, self.d
        x.XSetInputFocus(d, window, 1, 0)  # RevertToPointerRoot, CurrentTime
        code = x.XKeysymToKeycode(d, keysym)
        self.xtst.XTestFakeKeyEvent(d, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(d, code, 0, 0)
        x.XFlush(d)

    def ask_to_close(self, window):
        """What a window manager's close button sends: WM_DELETE_WINDOW."""
        x, d = self.x, self.d
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
        x.XSendEvent(d, window, 0, 0, ctypes.byref(ev))
        x.XFlush(d)


def client_pids(client):
    """The processes the driver of `client` started: the client and what it runs."""
    parents = {p: ppid(p) for p in all_pids()}
    mine, grown = {client.driver_pid()}, True
    while grown:
        more = {p for p, parent in parents.items() if parent in mine} - mine
        grown = bool(more)
        mine |= more
    return mine


XK_RETURN = 0xff0d
XK_ESCAPE = 0xff1b


class ScriptDialogsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.c = Client().start()
        cls.c.wait_for_page()
        cls.x = X()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()
        cls.c.stop()

    def test_script_dialogs_are_the_windows_own_and_answer_the_page(self):
        cases = [
            ('alert, OK', "alert('The billing page could not be opened.')", 'press', XK_RETURN, None),
            ('alert, closed', "alert('x')", 'close', None, None),
            ('confirm, OK', "confirm('Go on?')", 'press', XK_RETURN, True),
            ('confirm, Escape', "confirm('Go on?')", 'press', XK_ESCAPE, False),
            ('confirm, closed', "confirm('Go on?')", 'close', None, False),
            ('prompt, OK with its default', "prompt('Name?', 'kim')", 'press', XK_RETURN, 'kim'),
            ('prompt, Escape', "prompt('Name?', 'kim')", 'press', XK_ESCAPE, None),
        ]
        self.assertEqual(self.x.dialogs(self.c), [])
        for what, call, how, key, answer in cases:
            with self.subTest(what):
                # Later, so that this script returns before the dialog holds the page.
                self.c.script("window.__answer = 'unanswered'; setTimeout(() => { window.__answer = %s; }, 0)" % call)
                shown = wait_until(lambda: self.x.dialogs(self.c), what='the dialog')
                self.assertEqual([title for _w, title in shown], [PRODUCT])
                window = shown[0][0]
                if how == 'press':
                    self.x.press(window, key)
                else:
                    self.x.ask_to_close(window)
                wait_until(lambda: not self.x.dialogs(self.c), what='the dialog gone')
                wait_until(lambda: self.c.script("return window.__answer !== 'unanswered'"), what='the answer')
                self.assertEqual(self.c.script('return window.__answer'), answer)
                self.assertEqual(self.c.call('rec_stop'), {'ok': None})


if __name__ == '__main__':
    unittest.main()
