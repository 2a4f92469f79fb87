"""A second launch hands over to the running instance and brings it forward."""

import os
import tempfile
import time
import unittest

from harness import Client, launch


class SingleInstanceTest(unittest.TestCase):
    def test_second_launch_exits_0_and_shows_and_focuses_the_first_window(self):
        # The first instance starts with its window unmapped, so that "shown"
        # and "focused" are observable without a window manager.
        with Client(unique=True, extra_env={'ORNAVE_TEST_START_HIDDEN': '1'}) as c:
            c.wait_for_page()
            state = lambda: {k: c.call('window|' + k)['ok'] for k in ('is_visible', 'is_focused', 'is_minimized')}
            self.assertEqual(state(), {'is_visible': False, 'is_focused': False, 'is_minimized': False})
            self.assertEqual(c.script('return document.visibilityState'), 'hidden')

            # Arguments and working directory are ignored.
            with tempfile.TemporaryDirectory() as elsewhere:
                second = launch(c.env, args=['--open', 'https://example.invalid/', 'x'], cwd=elsewhere)
                out, err = second.communicate(timeout=30)
            self.assertEqual((second.returncode, out, err), (0, b'', b''))

            for _ in range(100):
                if state()['is_focused']:
                    break
            self.assertEqual(state(), {'is_visible': True, 'is_focused': True, 'is_minimized': False})
            self.assertEqual(c.script('return [document.visibilityState, location.href]'),
                             ['visible', 'ornave://localhost/index.html'])

            # A second hand-over changes nothing further.
            again = launch(c.env)
            self.assertEqual(again.wait(timeout=30), 0)
            self.assertEqual(state()['is_visible'], True)

    def test_a_second_launch_without_a_display_still_hands_over(self):
        # Started from a console or a service: no display to open, but the
        # running instance is on the session bus and comes forward.
        with Client(unique=True, extra_env={'ORNAVE_TEST_START_HIDDEN': '1'}) as c:
            c.wait_for_page()
            visible = lambda: c.call('window|is_visible')['ok']
            self.assertFalse(visible())
            headless = {k: v for k, v in c.env.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
            second = launch(headless)
            out, err = second.communicate(timeout=30)
            self.assertEqual((second.returncode, out, err), (0, b'', b''))
            for _ in range(100):
                if visible():
                    break
                time.sleep(0.05)
            self.assertTrue(visible())
            self.assertEqual(c.script('return document.visibilityState'), 'visible')


if __name__ == '__main__':
    unittest.main()
