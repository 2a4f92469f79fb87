"""Memory of many large answers through the client, as the page meets them:
the built client calls a command from its page 32 times at once, each
answered with 15 MiB of JSON by the fake service and handed to the page
whole (a connector command: the answer is the page's to judge), and the resident memory of
the client process is read before the calls, at its peak (the kernel's
high-water mark) and a few seconds after every call has settled. Twice: with
answers in UTF-8, and with answers that are not (a Latin-1 letter in every
record), whose text the client makes lossy before it parses it. The request
layer's own figure is bench/net's answer_memory_bench."""

import json
import os
import subprocess
import tempfile

from marks import BUILD, CLIENT, new_root, private_env, remove_root, row, run_once

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_SERVICE = os.path.join(BUILD, 'tests/fake_service/fake_service')
AFTER_S = 5.0


def status_kb(pid, field):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith(field + ':'):
                return int(line.split()[1])
    return 0


def department_list(lossy):
    # Sent as Latin-1 when lossy: the letter is one byte that is not UTF-8.
    note = ('\u00e8' if lossy else 'n') + 'n' * 999
    return [{'id': 'd%d' % i, 'name': 'Department %d' % i, 'note': note} for i in range(15200)]


def one_run(base_url, ca_file):
    root = new_root()
    env = private_env({'ORNAVE_BENCH_SCRIPT': os.path.join(HERE, 'answers.js'), 'ORNAVE_TEST_SERVICE_URL': base_url,
                       'ORNAVE_TEST_CA_FILE': ca_file}, root=root)
    seen = {}

    def on_mark(pid, data):
        if data['mark'] == 'answers-start':
            seen['start'] = status_kb(pid, 'VmRSS')
        elif data['mark'] == 'answers-done':
            seen['peak'] = status_kb(pid, 'VmHWM')

    try:
        marks, after, _ = run_once(CLIENT, ['answers-start', 'answers-done'], env=env, timeout=600, settle=AFTER_S,
                                   on_mark=on_mark)
    finally:
        remove_root(root)
    done = marks['answers-done'][1]
    if done.get('failures'):
        print('  failures: %s' % '; '.join(done['failures']), flush=True)
    return seen['start'] / 1024.0, seen['peak'] / 1024.0, after / 1024.0, done['ok']


def answers_of(lossy):
    route = {'method': 'POST', 'path': '/api/connector/discover', 'json': department_list(lossy), 'latin1': lossy}
    with tempfile.NamedTemporaryFile('w', suffix='.json', prefix='ornave-answers-', delete=False) as f:
        json.dump({'routes': [route]}, f)
        scenario = f.name
    svc = subprocess.Popen([FAKE_SERVICE, '--scenario', scenario], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           text=True)
    try:
        ready = json.loads(svc.stdout.readline())
        runs = [one_run(ready['base_url'], ready['ca_file']) for _ in range(3)]
    finally:
        svc.stdin.close()
        svc.wait(30)
        os.unlink(scenario)
    form = 'not UTF-8, made lossy' if lossy else 'UTF-8'
    print('32 calls at once from the page, 15 MiB answers each, %s (3 runs; client process RSS)' % form)
    for start, peak, after, ok in runs:
        print('  start %6.0f MB   peak %6.0f MB   %.0f s after %6.0f MB (%+.0f)   %d/32 ok' %
              (start, peak, AFTER_S, after, after - start, ok))
    worst_peak = max(r[1] for r in runs)
    worst_after = max(r[2] - r[0] for r in runs)
    row('32 x 15 MiB answers (%s) through the page, client RSS peak / held after' % form, '%.0f MB / %+.0f MB' %
        (worst_peak, worst_after), '-', '-', 'peak < 1000 MB, after within 100 MB of the start')


def answers():
    answers_of(False)
    answers_of(True)
