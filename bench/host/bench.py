"""Host benchmarks: our client against a bare WebKitGTK host of our own (same
page, same assets, same policy; no single-instance guard, no dispatcher).

  start-up   exec -> the page's first script, exec -> first paint (medians),
             for the client as it chooses its compositing, the client with
             hardware acceleration left to WebKit (ORNAVE_TEST_GPU=1), and the
             bare host
  memory     RSS of the host process and of its WebKit children after load
  bridge     round trip of a synchronous command from page script (median and
             p99 of single calls by the host's clock; the median of 10,000
             calls in batches of 50 by the page's), and calls per second with
             1,000 concurrent asynchronous calls (the median of 25 bursts,
             split where the page has posted its last call) against the bare
             host's raw handler; five runs of each host, alternating
  answers    RSS of the client process before, at the peak of and after 32
             calls at once from the page with 15 MiB answers (answers.py)

Run through bench/host/run.sh (needs the display and bus of
tests/ci/services.sh and a build with ORNAVE_TEST_HOOKS=ON).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'lib'))
from answers import answers  # noqa: E402
from marks import (BARE, BUILD, CLIENT, RUNS, median, new_root, private_env, ratio, remove_root, row, run_parts,  # noqa: E402
                   run_once)

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH_CLIENT = os.path.join(BUILD, 'bench/host/ornave_bench_client')
# Runs of each host for the bridge figures: one run's figures move by a
# quarter from one start to the next (where the scheduler puts the page's
# and the host's threads), so the median of five.
BRIDGE_RUNS = 5
SHAPES = (('client', CLIENT, {}), ('client, GPU path', CLIENT, {'ORNAVE_TEST_GPU': '1'}), ('bare', BARE, {}))


def main():
    return run_parts('host', (('startup', startup), ('bridge', bridge), ('answers', answers)))


def one_run(binary, extra):
    root = new_root()
    try:
        return run_once(binary, ['first-script', 'first-paint'], env=private_env(extra, root=root), settle=1.0)
    finally:
        remove_root(root)


def startup():
    print('host start-up and memory (%d runs each, alternating; no GPU here unless /dev/dri says so)' % RUNS)
    fig = {n: {'first-script': [], 'first-paint': [], 'host': [], 'kids': []} for n, _, _ in SHAPES}
    for _ in range(RUNS):
        for name, binary, extra in SHAPES:
            marks, host, kids = one_run(binary, extra)
            for m in ('first-script', 'first-paint'):
                fig[name][m].append(marks[m][0])
            fig[name]['host'].append(host / 1024.0)
            fig[name]['kids'].append(kids / 1024.0)
    med = {n: {k: median(v) for k, v in f.items()} for n, f in fig.items()}
    for n in med:
        med[n]['total'] = med[n]['host'] + med[n]['kids']
    b = med['bare']
    for name in ('client', 'client, GPU path'):
        c = med[name]
        for m in ('first-script', 'first-paint'):
            print('  %-17s exec -> %-12s %7.1f ms   bare %7.1f ms   ratio %.3f' % (name, m, c[m], b[m], ratio(c[m], b[m])))
        for what, label in (('host', 'host process'), ('kids', 'WebKit children'), ('total', 'host + children')):
            print('  %-17s RSS %-16s %7.1f MB   bare %7.1f MB   ratio %.3f' % (name, label, c[what], b[what],
                                                                             ratio(c[what], b[what])))
    c = med['client']
    row('RSS host + WebKit children vs the bare host', '%.0f MB (host %.0f, children %.0f)' % (c['total'], c['host'], c['kids']),
        '%.0f MB' % b['total'], '%.2f (host %.2f, children %.2f)' % (ratio(c['total'], b['total']), ratio(c['host'], b['host']),
                                                                   ratio(c['kids'], b['kids'])), '<= 0.85')
    row('exec -> first paint vs bare host', '%.0f ms' % c['first-paint'], '%.0f ms' % b['first-paint'],
        '%.2f' % ratio(c['first-paint'], b['first-paint']), '<= 0.90')


def bridge():
    script = {'ORNAVE_BENCH_SCRIPT': os.path.join(HERE, 'bridge.js')}
    runs = {'client': [], 'bare': []}
    for _ in range(BRIDGE_RUNS):
        for name, binary in (('client', BENCH_CLIENT), ('bare', BARE)):
            root = new_root()
            try:
                marks, _, _ = run_once(binary, ['bridge'], env=private_env(script, root=root),
                                       series=('bridge-tick', 'mark-tick'))
            finally:
                remove_root(root)
            r = dict(marks['bridge'][1])
            ticks = marks.get('bridge-tick', ([], None))[0]
            single = sorted((b - a) / 1000.0 for a, b in zip(ticks, ticks[1:]))  # ms, as the page's figures
            if len(single) < 1000:
                raise SystemExit('%s: only %d single-call intervals' % (name, len(single)))
            r['singleMedian'] = single[len(single) // 2]
            r['p99'] = single[int(len(single) * 0.99)]
            alone = marks.get('mark-tick', ([], None))[0]
            only = sorted((b - a) / 1000.0 for a, b in zip(alone, alone[1:]))
            if only:
                r['markMedian'] = only[len(only) // 2]
                r['markP99'] = only[int(len(only) * 0.99)]
            runs[name].append(r)

    def m(name, key):
        return median([r[key] for r in runs[name]]) * 1000  # microseconds

    step = runs['client'][0]['timerResolution'] * 1000
    print('bridge sync round trip (%d runs each: 10,000 calls in batches of 50 by the page timer, step %.0f us; '
          '3,000 single calls by the host clock, each with one mark)' % (BRIDGE_RUNS, step))
    for key, label in (('median', 'median (batches of 50)'), ('singleMedian', 'median of single calls + mark'),
                       ('p99', 'p99 of single calls + mark'), ('markMedian', 'median of one mark alone'),
                       ('markP99', 'p99 of one mark alone')):
        if not all(key in r for rs in runs.values() for r in rs):
            continue
        print('  %-24s client %7.1f us   bare %7.1f us   ratio %.3f' % (label, m('client', key), m('bare', key),
                                                                      ratio(m('client', key), m('bare', key))))
    rate = {n: median([r['concurrent'] / (r['asyncMs'] / 1000.0) for r in rs]) for n, rs in runs.items()}
    print('  1,000 concurrent calls: client (async road) %.0f calls/s, bare (raw handler) %.0f calls/s' %
          (rate['client'], rate['bare']))
    for key, label in (('postedMs', 'until the last call is posted'), ('tailMs', 'answers after the last post')):
        print('    %-30s client %5.1f ms   bare %5.1f ms' % (label, median([r[key] for r in runs['client']]),
                                                         median([r[key] for r in runs['bare']])))
    row('1,000 concurrent async bridge calls', '%.1f k calls/s' % (rate['client'] / 1000),
        "bare host's handler %.1f k/s" % (rate['bare'] / 1000), '%.2f' % ratio(rate['client'], rate['bare']),
        ">= 1.1 of the bare host's handler")
    row('sync bridge round trip, median / p99 of single calls',
        '%.0f / %.0f us' % (m('client', 'singleMedian'), m('client', 'p99')),
        '%.0f / %.0f us' % (m('bare', 'singleMedian'), m('bare', 'p99')),
        '%.2f / %.2f (host clock, each with one mark)' % (ratio(m('client', 'singleMedian'), m('bare', 'singleMedian')),
                                                         ratio(m('client', 'p99'), m('bare', 'p99'))),
        '<= 1.1 / <= 1.2')


if __name__ == '__main__':
    sys.exit(main())
