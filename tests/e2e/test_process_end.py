"""The real client's start and end as far as temporary files go: a
temporary file a crashed run left (named in the record in the config folder)
is removed at start, and SIGTERM, SIGINT and SIGHUP end the client through
its main loop, as its window's close does, with exit code 128 + the signal.
(That these ends remove a save's temporary under way is shown by
tests/dm_media/media_save_end_test.cpp, whose probe ends as the client does.)"""

import os
import signal
import unittest

from harness import holds_within, launch, private_env, temp_dir

IDENTIFIER = 'com.brastmoor.tidewrendesktop'


class ProcessEndTest(unittest.TestCase):
    def test_a_leftover_goes_at_start_and_each_signal_ends_the_client_through_its_loop(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                root = temp_dir('ornave-end-')
                env = private_env(root)
                saves = os.path.join(root, 'saves')
                os.makedirs(saves)
                left = os.path.join(saves, '.ornave-0123456789abcdef.part')
                with open(left, 'w') as f:
                    f.write('partial')
                with open(os.path.join(saves, 'keep.m4a'), 'w') as f:
                    f.write('precious')
                config = os.path.join(env['XDG_CONFIG_HOME'], IDENTIFIER)
                os.makedirs(config)
                record = os.path.join(config, 'temporaries')
                with open(record, 'wb') as f:
                    f.write(b'%d %s\n' % (len(left.encode()), left.encode()))

                # Beside any other instance: the single-instance guard stays off.
                proc = launch(env, args=['--automation'])
                try:
                    # Gone only once the signals are the client's.
                    self.assertTrue(holds_within(lambda: not os.path.exists(left), 120), 'the leftover is still there')
                    proc.send_signal(sig)
                    proc.communicate(timeout=120)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                self.assertEqual(proc.returncode, 128 + sig)
                self.assertEqual(os.listdir(saves), ['keep.m4a'])
                self.assertFalse(os.path.exists(record))


if __name__ == '__main__':
    unittest.main()
