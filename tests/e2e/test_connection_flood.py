"""Another local process floods the media listener: 2,000 connections held
open against a client started with the usual limit of 1,024 open files. The
client keeps serving a real media request, the window keeps answering, and
its descriptors come back to where they were once the flood is gone."""

import os
import resource
import socket
import time
import unittest
import urllib.parse

from harness import Client, holds_within

FLOOD = 2000
LIMIT = 1024
# How long the client may take to hand back what the flood held: it accepts
# and closes every connection still queued, which a busy machine does slowly.
# Only a client that keeps some of them waits this long.
SETTLE = 120


def counted(link):
    """Whether a descriptor counts: WebKit's memory pressure monitor opens
    /proc/meminfo, /proc/zoneinfo and the cgroup's memory files on its own
    schedule (seconds after start on a busy machine) and keeps them, so files
    under /proc and /sys say nothing about the flood."""
    return not (link.startswith('/proc/') or link.startswith('/sys/'))


def open_descriptors(pid):
    """The descriptors that count, each with what it is."""
    out = []
    for fd in sorted(os.listdir('/proc/%d/fd' % pid), key=int):
        try:
            link = os.readlink('/proc/%d/fd/%s' % (pid, fd))
        except OSError:
            continue  # closed meanwhile
        if counted(link):
            out.append('%s -> %s' % (fd, link))
    return out


def descriptors(pid):
    return len(open_descriptors(pid))


def described(pid):
    """What each descriptor that counts is, for a failure's message."""
    return '\n'.join(open_descriptors(pid))


def media_request(base):
    """One request with this run's token; the status line of the answer."""
    u = urllib.parse.urlsplit(base)
    with socket.create_connection((u.hostname, u.port), timeout=SETTLE) as s:
        s.sendall(('GET %snothing-here HTTP/1.1\r\nHost: %s\r\n\r\n' % (u.path, u.netloc)).encode())
        data = b''
        while b'\r\n' not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    return data.split(b'\r\n', 1)[0].decode()


class ConnectionFloodTest(unittest.TestCase):
    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < FLOOD + 200:
            self.skipTest('the test process may not hold %d sockets (hard limit %d)' % (FLOOD, hard))
        resource.setrlimit(resource.RLIMIT_NOFILE, (FLOOD + 200 if hard == resource.RLIM_INFINITY
                                                    else min(hard, FLOOD + 200), hard))
        self.c = Client()
        root = os.path.dirname(self.c._wrapper)
        self.pid_file = os.path.join(root, 'client-pid')
        limited = os.path.join(root, 'limited.sh')
        with open(limited, 'w') as f:
            f.write('#!/bin/sh\nulimit -n %d\necho $$ > "%s"\nexec "%s" "$@"\n'
                    % (LIMIT, self.pid_file, self.c.env['ORNAVE_REAL_BINARY']))
        os.chmod(limited, 0o755)
        self.c.env['ORNAVE_REAL_BINARY'] = limited
        self.c.start()
        self.c.wait_for_page()
        self.flood = []

    def tearDown(self):
        for s in self.flood:
            s.close()
        self.c.stop()

    def test_a_flood_of_idle_connections_leaves_the_client_serving(self):
        with open(self.pid_file) as f:
            pid = int(f.read())
        with open('/proc/%d/limits' % pid) as f:
            self.assertIn('Max open files            %d' % LIMIT, f.read())
        base = self.c.script('return window.__ornaveHost.values.mediaBase')
        u = urllib.parse.urlsplit(base)
        self.assertTrue(media_request(base).startswith('HTTP/1.1 '))
        # The listener closes its side of that request on its own time.
        time.sleep(1)
        baseline = descriptors(pid)
        before = described(pid)

        for _ in range(FLOOD):
            s = socket.socket()
            s.settimeout(SETTLE)
            s.connect((u.hostname, u.port))
            self.flood.append(s)
        # Held open: the client answers a real request and its window answers.
        status = media_request(base)
        self.assertTrue(status.startswith('HTTP/1.1 '), status)
        self.assertNotIn(' 403 ', status)
        self.assertIn('ok', self.c.call('window|title'))
        self.assertLess(descriptors(pid), baseline + 100)

        for s in self.flood:
            s.close()
        self.flood = []
        self.assertTrue(holds_within(lambda: descriptors(pid) <= baseline, SETTLE),
                        'before the flood:\n%s\nnow:\n%s' % (before, described(pid)))
        self.assertIn('ok', self.c.call('window|inner_size'))
        self.assertIsNone(self.c.exit_code(timeout=0.1))


if __name__ == '__main__':
    unittest.main()
