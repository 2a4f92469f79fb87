"""Running the client (or a bare host) with start-up marks on, for the
benchmarks under bench/. The host prints "ORNAVE_MARK <monotonic µs> <json>"
on standard error for every message a page script posts to the mark channel
(see src/host/bench_marks.h); `run_once` collects them, timed from exec."""

import atexit
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

from stderr_lines import stderr_lines

# The benchmark build (bench/run.sh sets it) and the programs both areas run.
BUILD = os.environ['ORNAVE_BENCH_BUILD']
CLIENT = os.path.join(BUILD, 'src/host/ornave')
BARE = os.path.join(BUILD, 'bench/host/ornave_bare_host')
RUNS = int(os.environ.get('ORNAVE_BENCH_RUNS', '10'))

# Every folder private_env made goes when the bench ends, also when it is
# stopped with SIGTERM or fails (one run once left 290 of them behind).
_roots = []


def _remove_roots():
    while _roots:
        shutil.rmtree(_roots.pop(), ignore_errors=True)


def _stopped(*_):
    raise SystemExit('stopped by SIGTERM')


atexit.register(_remove_roots)
signal.signal(signal.SIGTERM, _stopped)


def new_root(prefix='ornave-bench-'):
    root = tempfile.mkdtemp(prefix=prefix)
    _roots.append(root)
    return root


def remove_root(root):
    shutil.rmtree(root, ignore_errors=True)
    if root in _roots:
        _roots.remove(root)


def _app_identifier():
    try:
        with open(os.path.join(BUILD, 'generated/config/settings.h')) as f:
            m = re.search(r'kAppIdentifier = "([^"]+)"', f.read())
            return m.group(1) if m else None
    except OSError:
        return None


APP_ID = _app_identifier()


def bus_name_owned(name):
    """Whether `name` has an owner on the session bus (False when unknown)."""
    try:
        out = subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
                              '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', name],
                             capture_output=True, text=True, timeout=5).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    return 'true' in out


def wait_bus_name_free(timeout=10.0):
    """The client is single-instance: a launch while an earlier client still
    owns the application's bus name hands over to it and exits at once,
    without a mark. The bus releases the name only when it has seen the
    earlier process's connection close, which a loaded machine can delay past
    the process's exit; so each launch waits for that first."""
    if not APP_ID:
        return True
    deadline = time.monotonic() + timeout
    while bus_name_owned(APP_ID):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def private_env(extra=None, root=None):
    """The current environment with HOME and the XDG folders under `root`
    (a new temporary folder when None) and marks switched on."""
    root = root or new_root()
    env = dict(os.environ)
    env['ORNAVE_BENCH_ROOT'] = root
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


def run_once(binary, want, env=None, timeout=120, settle=0, linger=0, fail=(), series=(), on_mark=None):
    """Starts `binary`, waits for every mark in `want`, returns
    ({mark: (ms since exec, data)}, host RSS kB, children RSS kB).

    `settle`: seconds to wait before reading memory; `linger`: seconds the
    program keeps running afterwards (so the page can store what it wrote);
    a mark named in `fail` ends the run with its data as the reason; of a mark
    named in `series` every arrival is kept, as a list of host-clock µs
    (marks[name] = (list, None)); `on_mark(pid, data)`, when given, sees each
    other mark as it arrives (to read the process then). Without `env` the run gets a private folder
    of its own, removed afterwards."""
    own_root = None
    if env is None:
        env = private_env()
        own_root = env['ORNAVE_BENCH_ROOT']
    name = os.path.basename(binary)
    if binary != BARE and not wait_bus_name_free():
        raise SystemExit('%s: an earlier client still owns the bus name %s' % (name, APP_ID))
    t0 = time.monotonic_ns() // 1000
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    marks, tail = {}, []
    deadline = time.monotonic() + timeout
    try:
        for line in stderr_lines(proc, deadline, lambda: all(w in marks for w in want)):
            if line.startswith(b'ORNAVE_MARK '):
                _, t, text = line.decode().split(' ', 2)
                data = json.loads(text)
                if data['mark'] in series:
                    marks.setdefault(data['mark'], ([], None))[0].append(int(t))
                    continue
                marks[data['mark']] = ((int(t) - t0) / 1000.0, data)
                if on_mark:
                    on_mark(proc.pid, data)
                if data['mark'] in fail:
                    raise SystemExit('%s: %s' % (name, text))
            else:
                tail = (tail + [line.decode(errors='replace')])[-5:]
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
        if binary != BARE:
            wait_bus_name_free()
        if own_root:
            remove_root(own_root)
    missing = [w for w in want if w not in marks]
    if missing:
        how = 'timed out after %d s' % timeout if proc.returncode in (-signal.SIGTERM, -signal.SIGKILL) else \
            'exited with %s' % proc.returncode
        raise SystemExit('%s: no mark %s (got %s; %s; last output: %s)' % (name, missing, sorted(marks), how,
                                                                          ' | '.join(tail) or 'none'))
    return marks, host, kids


def run_parts(area, parts):
    """Runs each (name, function) of `parts` (only the one ORNAVE_BENCH_ONLY
    names, when set); one that fails is reported and the others still run.
    Returns the exit status: 1 when any failed."""
    only = os.environ.get('ORNAVE_BENCH_ONLY', '')
    failed = []
    for name, part in parts:
        if only and only != name:
            continue
        try:
            part()
        except SystemExit as e:
            print('%s %s: FAILED: %s' % (area, name, e), flush=True)
            failed.append(name)
    return 1 if failed else 0


def row(key, ours, reference, ratio_text, goal):
    """One line of bench/run.sh's closing table: the figure, its reference,
    the ratio and the goal, as plain text each."""
    print('ROW|%s|%s|%s|%s|%s' % (key, ours, reference, ratio_text, goal), flush=True)


def median(xs):
    return statistics.median(xs)


def ratio(a, b):
    return a / b if b else float('nan')
