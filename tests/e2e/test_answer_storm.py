"""Many large answers that arrive slowly and fill the answer budget, while
small calls wait for room, through the real client as the page calls it: the
large bodies settle one after another, long after the calls went out, and
the client lives through it and still answers. The budget is made small (64
MiB), so that four of them fill it; the calls come from a script the client
injects into its page (the bench hook), with no driver in between. Once
they have all settled, the budget is whole again and one more call is
answered."""

import json
import os
import sys
import time
import unittest

from harness import end, launch, private_env, temp_dir
from signed_in import FakeServiceProcess

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'bench', 'lib'))
from stderr_lines import stderr_lines  # noqa: E402
MIB = 1 << 20


def records(total_bytes):
    note = 'n' * 1000
    return [{'id': 'd%d' % i, 'note': note} for i in range(total_bytes // 1024)]


class AnswerStormTest(unittest.TestCase):
    def setUp(self):
        # Each large answer, near the answer bound, comes in 256 KiB pieces,
        # one every 100 ms: about 6 s a body.
        route = {'method': 'POST', 'path': '/api/connector/discover', 'json': records(15 * MIB), 'trickle_ms': 100,
                 'trickle_bytes': 256 * 1024}
        self.svc = FakeServiceProcess('auth', scenario={'routes': [route]})
        self.addCleanup(self.svc.stop)

    def marks_until(self, proc, last, limit_s=400):
        """The page's marks by name, read from the client's stderr until
        `last` has come or the client has ended, and the last lines it said."""
        marks, tail = {}, []
        for line in stderr_lines(proc, time.monotonic() + limit_s, lambda: last in marks):
            if line.startswith(b'ORNAVE_MARK '):
                data = json.loads(line.decode().split(' ', 2)[2])
                marks[data['mark']] = data
            else:
                tail = (tail + [line.decode(errors='replace')])[-80:]
        return marks, tail

    def test_large_answers_that_fill_the_budget_settle_and_the_client_lives_on(self):
        env = private_env(temp_dir('ornave-storm-'))
        env.update(self.svc.env())
        env.update({'ORNAVE_BENCH_MARKS': '1', 'ORNAVE_BENCH_SCRIPT': os.path.join(HERE, 'answer_storm.js'),
                    'ORNAVE_TEST_ANSWER_BUDGET_BYTES': str(64 * MIB)})
        proc = launch(env)
        try:
            marks, tail = self.marks_until(proc, 'storm-after')
            said = '\n'.join(tail)
            self.assertIsNone(proc.poll(), 'the client ended (%r):\n%s' % (proc.poll(), said))
            # Every call settles once. The large bodies take their room one
            # after another; on a busy machine one may wait for room past
            # the idle limit, and is then given up with the decoding text,
            # as a held body must be: which ones do is the machine's, not
            # the verdict's.
            settled = ('ok', 'error decoding response body')
            self.assertIn('storm-big', marks, said)
            self.assertEqual(len(marks['storm-big']['results']), 17)
            self.assertLessEqual(set(marks['storm-big']['results']), set(settled), said)
            self.assertIn('ok', marks['storm-big']['results'])
            self.assertIn('storm-small', marks, said)
            self.assertEqual(len(marks['storm-small']['results']), 5)
            self.assertLessEqual(set(marks['storm-small']['results']), set(settled), said)
            self.assertIn('storm-after', marks, said)
            self.assertEqual(marks['storm-after']['result'], 'ok')
        finally:
            end(proc)


if __name__ == '__main__':
    unittest.main()
