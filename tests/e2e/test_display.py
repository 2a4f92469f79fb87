"""The test display takes a new client however the last one left.

An X server resets when its last client disconnects, and refuses the clients
that connect while it does: a real-window test that started at such a moment
(a test that runs alone, or one after a quiet spell) failed with "cannot open
the display". Run alone, so that every close here is the last client's."""

import ctypes
import ctypes.util
import unittest


class DisplayTest(unittest.TestCase):
    def test_a_client_after_the_last_one_left_is_taken(self):
        x = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        refused = 0
        for _ in range(300):
            d = x.XOpenDisplay(None)
            if not d:
                refused += 1
                continue
            x.XCloseDisplay(d)
        self.assertEqual(refused, 0)


if __name__ == '__main__':
    unittest.main()
