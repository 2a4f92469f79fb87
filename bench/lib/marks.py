"""Running the client (or a bare host) with start-up marks on, for the
benchmarks under bench/. The host prints "ORNAVE_MARK <monotonic µs> <json>"
on standard error for every message a page script posts to the mark channel
(see src/host/bench_marks.h); `run_once` collects them, timed from exec."""

import json
import os
import select
import statistics
import subprocess
import tempfile
import time

# The benchmark build (bench/run.sh sets it) and the programs both areas run.
BUILD = os.environ['ORNAVE_BENCH_BUILD']
CLIENT = os.path.join(BUILD, 'src/host/ornave')
BARE = os.path.join(BUILD, 'bench/host/ornave_bare_host')
RUNS = int(os.environ.get('ORNAVE_BENCH_RUNS', '10'))


def private_env(extra=None, root=None):
    """The current environment with HOME and the XDG folders under `root`
    (a new temporary folder when None) and marks switched on."""
    root = root or tempfile.mkdtemp(prefix='ornave-bench-')
    env = dict(os.environ)
    for name, sub in (('HOME', 'home'), ('XDG_DATA_HOME', 'data'), ('XDG_CONFIG_HOME', 'config'),
                      ('XDG_CACHE_HOME', 'cache')):
        env[name] = os.path.join(root, sub)
        os.makedirs(env[name], exist_ok=True)
    env['ORNAVE_BENCH_MARKS'] = '1'
    # The page checks for updates at load: a closed loopback port, never the
    # published manifest.
    env['ORNAVE_TEST_UPDATE_MANIFEST_URL'] = 'https://127.0.0.1:9/desktop/portable-latest.json'
    env.update(extra or {})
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


def run_once(binary, want, env=None, timeout=120, settle=0, linger=0, fail=()):
    """Starts `binary`, waits for every mark in `want`, returns
    ({mark: (ms since exec, data)}, host RSS kB, children RSS kB).

    `settle`: seconds to wait before reading memory; `linger`: seconds the
    program keeps running afterwards (so the page can store what it wrote);
    a mark named in `fail` ends the run with its data as the reason."""
    env = env if env is not None else private_env()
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
                    marks[data['mark']] = ((int(t) - t0) / 1000.0, data)
                    if data['mark'] in fail:
                        raise SystemExit('%s: %s' % (os.path.basename(binary), text))
        time.sleep(settle)
        host = rss_kb(proc.pid)
        kids = sum(rss_kb(c) for c in children(proc.pid))
        time.sleep(linger)
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    missing = [w for w in want if w not in marks]
    if missing:
        raise SystemExit('%s: no mark %s (got %s)' % (os.path.basename(binary), missing, sorted(marks)))
    return marks, host, kids


def median(xs):
    return statistics.median(xs)


def ratio(a, b):
    return a / b if b else float('nan')
