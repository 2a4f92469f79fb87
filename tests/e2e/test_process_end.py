"""The real client's start and end as far as temporary files go: a
temporary file a crashed run left (named in that run's record in the config
folder) is removed at start, and SIGTERM, SIGINT and SIGHUP end the client through
its main loop, as its window's close does, with exit code 128 + the signal.
Two clients on one config folder keep to their own records, and a damaged
record in the folder costs no start.
(That these ends remove a save's temporary under way is shown by
tests/dm_media/media_save_end_test.cpp, whose probe ends as the client does.)"""

import os
import signal
import unittest

from harness import holds_within, launch, private_env, temp_dir

IDENTIFIER = 'com.brastmoor.tidewrendesktop'


def records(config):
    """The records of temporaries in the config folder."""
    return sorted(n for n in os.listdir(config) if n.startswith('temporaries-') and not n.endswith('.new'))


def crashed_record(path, leftover):
    """A record as a run that crashed with `leftover` under way left it."""
    st = os.lstat(leftover)
    name = leftover.encode()
    with open(path, 'wb') as f:
        f.write(b'ornave temporaries 1\n%d %d %d %s\n' % (st.st_dev, st.st_ino, len(name), name))


class ProcessEndTest(unittest.TestCase):
    def config_of(self, root):
        env = private_env(root)
        config = os.path.join(env['XDG_CONFIG_HOME'], IDENTIFIER)
        os.makedirs(config)
        return env, config

    def test_a_leftover_goes_at_start_and_each_signal_ends_the_client_through_its_loop(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                root = temp_dir('ornave-end-')
                env, config = self.config_of(root)
                saves = os.path.join(root, 'saves')
                os.makedirs(saves)
                left = os.path.join(saves, '.ornave-0123456789abcdef.part')
                with open(left, 'w') as f:
                    f.write('partial')
                with open(os.path.join(saves, 'keep.m4a'), 'w') as f:
                    f.write('precious')
                record = os.path.join(config, 'temporaries-00000000000000aa')
                crashed_record(record, left)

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
                self.assertEqual(records(config), [])

    def test_two_clients_keep_to_their_own_records_and_a_damaged_one_costs_no_start(self):
        root = temp_dir('ornave-two-')
        env, config = self.config_of(root)
        # Damaged or planted at a record's name: a folder, a FIFO, a link to an
        # endless file. None of them may stop or hang a start.
        os.mkdir(os.path.join(config, 'temporaries-00000000000000d1'))
        os.mkfifo(os.path.join(config, 'temporaries-00000000000000d2'))
        os.symlink('/dev/zero', os.path.join(config, 'temporaries-00000000000000d3'))
        damaged = records(config)

        procs = []
        try:
            first = launch(env, args=['--automation'])
            procs.append(first)
            self.assertTrue(holds_within(lambda: len(records(config)) == len(damaged) + 1, 120),
                            'the first client keeps no record')
            first_record = [r for r in records(config) if r not in damaged]

            second = launch(env, args=['--automation'])
            procs.append(second)
            self.assertTrue(holds_within(lambda: len(records(config)) == len(damaged) + 2, 120),
                            'the second client keeps no record')
            second.send_signal(signal.SIGTERM)
            second.communicate(timeout=120)
            self.assertEqual(second.returncode, 128 + signal.SIGTERM)
            self.assertEqual(records(config), sorted(damaged + first_record),
                             "the second client's end took the first's record")

            first.kill()
            first.communicate(timeout=120)
            third = launch(env, args=['--automation'])
            procs.append(third)
            self.assertTrue(holds_within(lambda: first_record[0] not in records(config), 120),
                            "the crashed client's record is still there")
            third.send_signal(signal.SIGTERM)
            third.communicate(timeout=120)
            self.assertEqual(third.returncode, 128 + signal.SIGTERM)
            self.assertEqual(records(config), damaged)
        finally:
            for proc in procs:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()


if __name__ == '__main__':
    unittest.main()
