"""Host benchmarks: our client against a bare WebKitGTK host of our own (same
page, same assets, same policy; no single-instance guard, no dispatcher).

  start-up   exec -> the page's first script, exec -> first paint (medians)
  bridge     round trip of a synchronous command from page script
             (median, p99; 10,000 calls in batches of 20), and calls per
             second with 1,000 concurrent asynchronous calls
  memory     RSS of the host process and of its WebKit children after load

Run through bench/host/run.sh (needs the display and bus of
tests/ci/services.sh and a build with ORNAVE_TEST_HOOKS=ON).
"""

import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.environ['ORNAVE_BENCH_BUILD']
HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT = os.path.join(BUILD, 'src/host/ornave')
BENCH_CLIENT = os.path.join(BUILD, 'bench/host/ornave_bench_client')
BARE = os.path.join(BUILD, 'bench/host/ornave_bare_host')
RUNS = int(os.environ.get('ORNAVE_BENCH_RUNS', '10'))


def private_env(extra):
    root = tempfile.mkdtemp(prefix='ornave-bench-')
    env = dict(os.environ)
    for name, sub in (('HOME', 'home'), ('XDG_DATA_HOME', 'data'), ('XDG_CONFIG_HOME', 'config'),
                      ('XDG_CACHE_HOME', 'cache')):
        env[name] = os.path.join(root, sub)
        os.makedirs(env[name], exist_ok=True)
    env['ORNAVE_BENCH_MARKS'] = '1'
    env.update(extra)
    return env


def rss_kb(pid):
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    out = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
        except OSError:
            pass
    return out


def run_once(binary, want, extra_env=None, timeout=120, settle=0):
    """Starts `binary`, waits for the marks in `want`, returns ({mark: (µs since
    exec, data)}, host RSS kB, children RSS kB)."""
    env = private_env(extra_env or {})
    t0 = time.monotonic_ns() // 1000
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    marks, buf = {}, b''
    deadline = time.monotonic() + timeout
    try:
        while not all(w in marks for w in want) and time.monotonic() < deadline:
            r, _, _ = select.select([proc.stderr], [], [], 0.5)
            if not r:
                continue
            chunk = os.read(proc.stderr.fileno(), 65536)
            if not chunk:
                break
            buf += chunk
            while b'\n' in buf:
                line, buf = buf.split(b'\n', 1)
                if line.startswith(b'ORNAVE_MARK '):
                    _, t, text = line.decode().split(' ', 2)
                    data = json.loads(text)
                    marks[data['mark']] = (int(t) - t0, data)
        time.sleep(settle)
        host = rss_kb(proc.pid)
        kids = sum(rss_kb(c) for c in children(proc.pid))
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    missing = [w for w in want if w not in marks]
    if missing:
        raise SystemExit('%s: no mark %s' % (os.path.basename(binary), missing))
    return marks, host, kids


def median(xs):
    return statistics.median(xs)


def ratio(a, b):
    return a / b if b else float('nan')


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
                start[name][m].append(marks[m][0] / 1000.0)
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
            marks, _, _ = run_once(binary, ['bridge'], extra_env=script)
            bridge[name].append(marks['bridge'][1])
    for key, label in (('median', 'median'), ('p99', 'p99')):
        c = median([r[key] for r in bridge['client']]) * 1000
        b = median([r[key] for r in bridge['bare']]) * 1000
        print('bridge sync round trip %-6s client %7.1f us   bare %7.1f us   ratio %.3f (goal <= 1.2)' % (label, c, b, ratio(c, b)))
    for name in ('client', 'bare'):
        rs = bridge[name]
        per_s = median([r['concurrent'] / (r['asyncMs'] / 1000.0) for r in rs])
        print('bridge 1,000 concurrent %-14s %9.0f calls/s' % ('async (client)' if name == 'client' else 'raw (bare)', per_s))
    print('page timer resolution %.3f ms (each sample is a batch of 20 calls)' % bridge['client'][0]['timerResolution'])


if __name__ == '__main__':
    sys.exit(main())
