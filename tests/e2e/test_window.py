"""The window "main": size, fixed size, title, and the exit code on close."""

import unittest

from harness import Client


class WindowTest(unittest.TestCase):
    def test_window_is_1040_by_720_cannot_be_resized_and_closing_exits_0(self):
        with Client() as c:
            c.wait_for_page()
            self.assertEqual(c.driver.get_window_size(), {'width': 1040, 'height': 720})
            self.assertEqual(c.call('window|inner_size'), {'ok': {'width': 1040, 'height': 720}})
            self.assertEqual(c.call('window|is_resizable'), {'ok': False})
            self.assertEqual(c.call('window|title'), {'ok': 'ORNAVE'})
            # The driver asks GTK to resize; a window that cannot be resized keeps its size.
            c.driver.set_window_size(800, 600)
            self.assertEqual(c.driver.get_window_size(), {'width': 1040, 'height': 720})
            self.assertEqual(c.script('return [innerWidth, innerHeight]'), [1040, 720])
            c.screenshot('window-main')

            c.driver.close()
            self.assertEqual(c.exit_code(), 0)


if __name__ == '__main__':
    unittest.main()
