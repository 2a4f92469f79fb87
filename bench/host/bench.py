"""Host benchmarks: our client against a bare WebKitGTK host of our own (same
page, same assets, same policy; no single-instance guard, no dispatcher).

  start-up   exec -> the page's first script, exec -> first paint (medians)
  bridge     round trip of a synchronous command from page script
             (median, p99; 10,000 calls in batches of 50), and calls per
             second with 1,000 concurrent asynchronous calls
  memory     RSS of the host process and of its WebKit children after load

Run through bench/host/run.sh (needs the display and bus of
tests/ci/services.sh and a build with ORNAVE_TEST_HOOKS=ON).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'lib'))
from marks import BARE, BUILD, CLIENT, RUNS, median, private_env, ratio, run_once  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH_CLIENT = os.path.join(BUILD, 'bench/host/ornave_bench_client')


def main():
    only = os.environ.get('ORNAVE_BENCH_ONLY', '')
    if only != 'bridge':
        startup()
    if only != 'startup':
        bridge()


def startup():
    print('host benchmarks (%d start-up runs each, alternating)' % RUNS)
    start = {'client': {'first-script': [], 'first-paint': [], 'host': [], 'kids': []},
             'bare': {'first-script': [], 'first-paint': [], 'host': [], 'kids': []}}
    for _ in range(RUNS):
        for name, binary in (('client', CLIENT), ('bare', BARE)):
            marks, host, kids = run_once(binary, ['first-script', 'first-paint'], settle=1.0)
            for m in ('first-script', 'first-paint'):
                start[name][m].append(marks[m][0])
            start[name]['host'].append(host / 1024.0)
            start[name]['kids'].append(kids / 1024.0)

    for m in ('first-script', 'first-paint'):
        c, b = median(start['client'][m]), median(start['bare'][m])
        print('start-up exec -> %-12s client %7.1f ms   bare %7.1f ms   ratio %.3f (goal <= 1.10)' % (m, c, b, ratio(c, b)))
    for what, label in (('host', 'host process'), ('kids', 'WebKit children')):
        c, b = median(start['client'][what]), median(start['bare'][what])
        print('memory RSS %-16s client %7.1f MB   bare %7.1f MB   ratio %.3f' % (label, c, b, ratio(c, b)))


def bridge():

    script = {'ORNAVE_BENCH_SCRIPT': os.path.join(HERE, 'bridge.js')}
    bridge = {'client': [], 'bare': []}
    for _ in range(3):
        for name, binary in (('client', BENCH_CLIENT), ('bare', BARE)):
            marks, _, _ = run_once(binary, ['bridge'], env=private_env(script))
            bridge[name].append(marks['bridge'][1])
    for key, label in (('median', 'median'), ('p99', 'p99')):
        c = median([r[key] for r in bridge['client']]) * 1000
        b = median([r[key] for r in bridge['bare']]) * 1000
        print('bridge sync round trip %-6s client %7.1f us   bare %7.1f us   ratio %.3f (goal <= 1.2)' % (label, c, b, ratio(c, b)))
    for name in ('client', 'bare'):
        rs = bridge[name]
        per_s = median([r['concurrent'] / (r['asyncMs'] / 1000.0) for r in rs])
        print('bridge 1,000 concurrent %-14s %9.0f calls/s' % ('async (client)' if name == 'client' else 'raw (bare)', per_s))
    print('page timer resolution %.3f ms (each sample is a batch of %d calls)' %
          (bridge['client'][0]['timerResolution'], bridge['client'][0]['batch']))


if __name__ == '__main__':
    sys.exit(main())
