"""Page benchmarks: the client against the fake service and its worker.

  start-up   exec -> the signed-in chat view with a restored session (the
             keyring holds the session, the profile the cached layout),
             median over runs, split into native start-up (exec -> the
             page's document starts), page load (-> the page's script has
             run), the view (-> main layout in the document) and the first
             socket message; as a ratio to the bare WebKitGTK host's exec ->
             first script (bench/host's floor)
  lists      the redraw of a long list: a direct-message thread of 2,000
             messages and a conversation list of 500, drawn by the views'
             own row markup, redrawn with the page's patch and with
             innerHTML (unchanged, one row added at the end, one at the
             start): median ms of the redraw and of the redraw with the
             layout it forces, and patch's ratio to innerHTML
  reveal     a 20,000-character reply, streamed in chat_chunk frames (as
             fast as the worker can send, and paced like a fast model) and
             whole in one chat frame (typed out): frames per second while
             it is revealed, the longest frame gap, time until fully shown;
             with the page script in each frame (of it markup and forced
             layout), the longest gaps' make-up, and how long the client's
             and its web process's main threads waited for a CPU meanwhile

Run through bench/page/run.sh from bench/run.sh: it needs the private
display, bus and keyring of tests/ci/services.sh (the sign-in replaces the
session in the keyring) and a build with ORNAVE_TEST_HOOKS=ON.
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'lib'))
from marks import BARE, BUILD, CLIENT, RUNS, median, new_root, private_env, ratio, remove_root, row, run_parts, run_once  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_SERVICE = os.path.join(BUILD, 'tests/fake_service/fake_service')
REVEAL_RUNS = int(os.environ.get('ORNAVE_BENCH_REVEAL_RUNS', '3'))
LIST_RUNS = int(os.environ.get('ORNAVE_BENCH_LIST_RUNS', '15'))
FRONTEND = os.path.join(HERE, '..', '..', 'frontend')
FLOOR_MS = int(os.environ.get('ORNAVE_BENCH_FLOOR_MS', '2000'))
SENTINEL = 'ENDOFREPLY'
REPLY_CHARS = 20000



def long_reply(n=REPLY_CHARS):
    """Exactly `n` characters of markdown like the agent's answers (paragraphs,
    bold, lists; Korean and English), ending with SENTINEL."""
    parts = [
        '**요약** 이번 분기 매출은 전년 대비 12% 늘었습니다. The growth came mostly from renewals.\n\n',
        '- 신규 고객: 34곳\n- 해지: 5곳\n- 평균 계약 기간: 14개월\n\n',
        'Next quarter we expect the pipeline to convert at a similar rate; 다음 주 회의에서 자세히 다루겠습니다.\n\n',
    ]
    out, i = '', 0
    while len(out) < n - len(SENTINEL):
        out += parts[i % len(parts)]
        i += 1
    return out[:n - len(SENTINEL)] + SENTINEL


class FakeService:
    def __init__(self, worker):
        scenario = tempfile.NamedTemporaryFile('w', suffix='.json', delete=False)
        json.dump({'worker': worker}, scenario)
        scenario.close()
        self.proc = subprocess.Popen([FAKE_SERVICE, '--profile', 'auth', '--scenario', scenario.name],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = json.loads(self.proc.stdout.readline())
        os.unlink(scenario.name)
        self.env = {'ORNAVE_TEST_SERVICE_URL': ready['base_url'], 'ORNAVE_TEST_CA_FILE': ready['ca_file'],
                    'ORNAVE_TEST_WORKER_URL': ready['worker_url'], 'ORNAVE_TEST_TLS_CERT': ready['server_cert']}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        self.proc.wait(10)


class Profile:
    """One user's client profile (folders, local storage), signed in once."""

    def __init__(self, svc):
        self.root = new_root('ornave-bench-page-')
        self.svc = svc
        self.sign_in()

    def env(self, mode):
        script = os.path.join(self.root, 'bench-%s.js' % mode)
        with open(script, 'w') as f:
            f.write('const BENCH = %s;\n' % json.dumps({'mode': mode, 'sentinel': SENTINEL, 'floorMs': FLOOR_MS,
                                                       'email': 'kim@example.com', 'password': 'pw 1234'}))
            with open(os.path.join(HERE, 'page.js')) as src:
                f.write(src.read())
        extra = dict(self.svc.env)
        extra['ORNAVE_BENCH_SCRIPT'] = script
        return private_env(extra, root=self.root)

    def sign_in(self):
        # Lingers so the page's storage reaches the disk before the client ends.
        run_once(CLIENT, ['signed-in', 'socket-first'], env=self.env('signin'), linger=2.0)

    def run(self, mode, want, **kw):
        marks, _, _ = run_once(CLIENT, want, env=self.env(mode), fail=('login',), **kw)
        return marks

    def close(self):
        remove_root(self.root)


class CpuWait(threading.Thread):
    """While a run goes on: how long the main threads of the client and of
    its web process waited for a CPU (run-queue time from
    /proc/<pid>/schedstat), in all and at worst within 100 ms. A frame gap
    with little page script in it and a long wait here is the machine's
    load, not the page."""

    def __init__(self):
        super().__init__(daemon=True)
        self.stop = threading.Event()
        self.samples = []

    def web_process(self):
        for entry in os.listdir('/proc'):
            try:
                with open('/proc/%s/comm' % entry) as f:
                    if not f.read().startswith('WebKitWebProces'):
                        continue
                with open('/proc/%s/stat' % entry) as f:
                    parent = f.read().rsplit(')', 1)[1].split()[1]
                if os.path.realpath('/proc/%s/exe' % parent) == os.path.realpath(CLIENT):
                    return entry, parent
            except (OSError, IndexError):
                pass
        return None

    def run(self):
        pids = None
        while not self.stop.is_set() and pids is None:
            pids = self.web_process()
            self.stop.wait(0.1)
        while pids and not self.stop.is_set():
            try:
                ran, waited = [], []
                for pid in pids:
                    with open('/proc/%s/schedstat' % pid) as f:
                        fields = f.read().split()
                    ran.append(int(fields[0]) / 1e6)
                    waited.append(int(fields[1]) / 1e6)
            except OSError:
                break
            self.samples.append((time.monotonic(), waited, ran))
            self.stop.wait(0.005)

    def between(self, start, end):
        """Per process: (ms run, ms waited for a CPU) from `start` to `end`
        (seconds of the monotonic clock), from the samples nearest them."""
        s = self.samples
        inside = [x for x in s if start <= x[0] <= end]
        if not inside:
            return None
        first = max((x for x in s if x[0] <= start), key=lambda x: x[0], default=inside[0])
        last = min((x for x in s if x[0] >= end), key=lambda x: x[0], default=inside[-1])
        return [(last[2][k] - first[2][k], last[1][k] - first[1][k]) for k in range(len(first[1]))]

    def summary(self):
        """Per process (web process, client): the share of the time it waited
        and its longest wait within 100 ms."""
        s = self.samples
        if len(s) < 2:
            return None
        out = []
        for k in range(len(s[0][1])):
            worst, j = 0.0, 0
            for i in range(len(s)):
                while s[i][0] - s[j][0] > 0.1:
                    j += 1
                worst = max(worst, s[i][1][k] - s[j][1][k])
            out.append({'share': (s[-1][1][k] - s[0][1][k]) / 1000 / (s[-1][0] - s[0][0]), 'worst100': worst})
        return out


def reveal_run(profile):
    watch = CpuWait()
    watch.start()
    try:
        marks = profile.run('reveal', ['reveal'], timeout=180, series=('clock',))
    finally:
        watch.stop.set()
        watch.join()
    figures = marks['reveal'][1]
    figures['cpuWait'] = watch.summary()
    # Each stall on the host's clock (µs), and what the two main threads did in it.
    clock = marks.get('clock', ([], None))[0]
    for shape in ('stream', 'whole'):
        for stall in figures[shape].get('stalls', []):
            if clock:
                end = (clock[0] + (stall['endMs'] - figures['clockAt']) * 1000) / 1e6
                stall['threads'] = watch.between(end - stall['gapMs'] / 1000, end)
    return figures


STARTUP_MARKS = (('doc-start', 'native start-up: the page document starts'),
                 ('first-script', "page load: the page's script has run"),
                 ('view', 'the signed-in layout is in the document'),
                 ('view-paint', 'the chat view is painted'),
                 ('socket-first', "the worker socket's first frame"))


def startup():
    print('page start-up with a restored session (%d runs, alternating with the bare host)' % RUNS)
    names = [n for n, _ in STARTUP_MARKS]
    with FakeService({}) as svc:
        profile = Profile(svc)
        try:
            profile.run('start', names)  # warm-up
            rows = {n: [] for n in names + ['bare']}
            for _ in range(RUNS):
                m = profile.run('start', names)
                for n in names:
                    rows[n].append(m[n][0])
                bare, _, _ = run_once(BARE, ['first-script'])
                rows['bare'].append(bare['first-script'][0])
        finally:
            profile.close()
    floor = median(rows['bare'])
    prev = 0.0
    for n, label in STARTUP_MARKS:
        at = median(rows[n])
        print('  exec -> %-12s %7.1f ms  (+%6.1f)  ratio to the floor %.2f   %s' % (n, at, at - prev, ratio(at, floor), label))
        prev = at
    print('  floor: the bare WebKitGTK host, exec -> first script %.1f ms (median)' % floor)


def reveal():
    reply = long_reply()
    shapes = (('streamed, unpaced', {'reply': reply, 'chunk_size': 16, 'chunk_delay_ms': 0}),
              ('streamed, 16 chars / 10 ms', {'reply': reply, 'chunk_size': 16, 'chunk_delay_ms': 10}))
    print('reveal of a %d-character reply (median of %d runs)' % (len(reply), REVEAL_RUNS))
    whole, floor, streamed = [], [], {}
    for label, worker in shapes:
        with FakeService(worker) as svc:
            profile = Profile(svc)
            try:
                runs = [reveal_run(profile) for _ in range(REVEAL_RUNS)]
            finally:
                profile.close()
        print_reveal(label, [r['stream'] for r in runs])
        waits = [r['cpuWait'] for r in runs if r.get('cpuWait')]
        for k, who in enumerate(('the web process', 'the client')):
            ws = [w[k] for w in waits]
            if ws:
                print('    %s main thread waited for a CPU %.0f%% of these runs, at worst %.0f ms within 100 ms '
                      '(medians over runs; worst run %.0f ms)' %
                      (who, 100 * median([w['share'] for w in ws]), median([w['worst100'] for w in ws]),
                       max(w['worst100'] for w in ws)))
        streamed[label] = [r['stream'] for r in runs]
        whole += [r['whole'] for r in runs]
        floor += [r['floor'] for r in runs]
    print_reveal('whole chat frame, typed out', whole)
    f, fgap = median([r['fps'] for r in floor]), median([r['maxGapMs'] for r in floor])
    print('  floor: %.1f fps while one short bubble changes on every frame, longest gap %.0f ms in %.0f s '
          '(worst run %.0f ms)' % (f, fgap, FLOOR_MS / 1000, max(r['maxGapMs'] for r in floor)))
    paced = streamed['streamed, 16 chars / 10 ms']
    fps, gap = median([r['fps'] for r in paced]), median([r['maxGapMs'] for r in paced])
    worst = max(median([r['maxGapMs'] for r in rs]) for rs in list(streamed.values()) + [whole])
    row('reveal of a 20,000-character streamed reply vs the floor', '%.1f fps, longest gap %.0f ms' % (fps, gap),
        'floor %.1f fps, longest gap %.0f ms' % (f, fgap), '%.2f (longest gap of all shapes %.0f ms)' % (ratio(fps, f), worst),
        '>= 0.95, longest gap <= 50 ms')


def print_reveal(label, rs):
    def m(k):
        return median([r[k] for r in rs])
    print('  %-28s %5.1f fps  longest frame gap %6.1f ms  fully shown %7.1f ms after the first frame '
          '(%.1f ms after the last chunk; %d chunks, %d list updates, %d characters shown)' %
          (label, m('fps'), m('maxGapMs'), m('firstToFullMs'), m('lastChunkToFullMs'), m('chunks'), m('updates'),
           m('chars')))
    for key, what in (('scriptMs', "page script"), ('layoutMs', 'of it forced layout')):
        qs = [r[key] for r in rs if key in r]
        if qs:
            print('    per frame, %s: median %.1f ms, p90 %.1f, p99 %.1f, max %.1f (medians over runs)' %
                  ((what,) + tuple(median([q[p] for q in qs]) for p in ('p50', 'p90', 'p99', 'max'))))
    for st in sorted((st for r in rs for st in r.get('stalls', [])), key=lambda st: -st['gapMs'])[:3]:
        t = st.get('threads')
        print('    stall of %.0f ms: page script %.1f ms%s' % (st['gapMs'], st['scriptMs'], (
            '; web process main thread ran %.0f ms, waited for a CPU %.0f ms; client main thread ran %.0f ms, '
            'waited %.0f ms' % (t[0] + t[1]) if t and len(t) == 2 else '')))
    gaps = sorted((g for r in rs for g in r.get('longest', [])), key=lambda g: -g['gapMs'])[:3]
    if gaps:
        print('    longest gaps of all runs, with the page script in them: ' + '; '.join(
            '%.0f ms: frame callbacks %.1f, %d socket messages %.1f, timers %.1f (markup %.1f, forced layout %.1f)' %
            (g['gapMs'], g['rafMs'], g['msgs'], g['msgMs'], g['timerMs'], g.get('htmlMs', 0), g.get('layoutMs', 0))
            for g in gaps))


def lists_script(root):
    """page.js in mode "lists", with lists.ts built (vite, one script) into
    window.__benchListsLoad, which runs it."""
    out = os.path.join(root, 'lists-build')
    subprocess.run(['npx', 'vite', 'build', '--config', os.path.join(HERE, 'lists.vite.config.mjs')], cwd=FRONTEND,
                   env=dict(os.environ, ORNAVE_BENCH_LISTS_OUT=out), check=True, timeout=300)
    script = os.path.join(root, 'bench-lists.js')
    with open(script, 'w') as f:
        f.write('const BENCH = %s;\n' % json.dumps({'mode': 'lists', 'runs': LIST_RUNS}))
        with open(os.path.join(out, 'lists.js')) as built:
            f.write('window.__benchListsLoad = () => {\n%s\n};\n' % built.read())
        with open(os.path.join(HERE, 'page.js')) as src:
            f.write(src.read())
    return script


LIST_SHAPES = ('unchanged', 'added at the end', 'added at the start')


def lists():
    print('redraw of a long list, patch against innerHTML (median of %d runs each, on the sign-in screen)' % LIST_RUNS)
    root = new_root('ornave-bench-lists-')
    try:
        with FakeService({}) as svc:
            env = private_env(dict(svc.env, ORNAVE_BENCH_SCRIPT=lists_script(root)), root=root)
            marks, _, _ = run_once(CLIENT, ['lists'], env=env, timeout=600)
    finally:
        remove_root(root)
    data = marks['lists'][1]
    for key, label, key_row in (('thread', 'a thread of %d messages', 'redraw of a 2,000-message thread'),
                                ('conversations', 'a conversation list of %d', 'redraw of a 500-conversation list')):
        label = label % data['rows'][key]
        print('  %s' % label)
        for shape in LIST_SHAPES:
            f = data[key][shape]
            p, h = f['patch'], f['innerHTML']
            print('    %-20s patch %7.1f ms (%7.1f with layout)   innerHTML %7.1f ms (%7.1f)   ratio %.2f (%.2f)' %
                  (shape, p['redrawMs'], p['withLayoutMs'], h['redrawMs'], h['withLayoutMs'],
                   ratio(p['redrawMs'], h['redrawMs']), ratio(p['withLayoutMs'], h['withLayoutMs'])))
        fs = [data[key][s] for s in LIST_SHAPES]
        row('%s, patch vs innerHTML (unchanged / one added at the end / at the start, with layout)' % key_row,
            ' / '.join('%.1f ms' % f['patch']['withLayoutMs'] for f in fs),
            'innerHTML ' + ' / '.join('%.1f ms' % f['innerHTML']['withLayoutMs'] for f in fs),
            ' / '.join('%.2f' % ratio(f['patch']['withLayoutMs'], f['innerHTML']['withLayoutMs']) for f in fs),
            'none set (a figure beside innerHTML)')


def main():
    if not os.environ.get('CI_SVC_DIR'):
        raise SystemExit('bench/page: run it through bench/run.sh (it signs in, so it needs the private keyring)')
    return run_parts('page', (('startup', startup), ('reveal', reveal), ('lists', lists)))


if __name__ == '__main__':
    sys.exit(main())
