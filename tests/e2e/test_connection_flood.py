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

from harness import Client

FLOOD = 2000
LIMIT = 1024


def descriptors(pid):
    return len(os.listdir('/proc/%d/fd' % pid))


def media_request(base):
    """One request with this run's token; the status line of the answer."""
    u = urllib.parse.urlsplit(base)
    with socket.create_connection((u.hostname, u.port), timeout=20) as s:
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
        time.sleep(1)
        baseline = descriptors(pid)

        for _ in range(FLOOD):
            s = socket.socket()
            s.settimeout(20)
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
        deadline = time.monotonic() + 15
        while descriptors(pid) > baseline and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertLessEqual(descriptors(pid), baseline)
        self.assertIn('ok', self.c.call('window|inner_size'))
        self.assertIsNone(self.c.exit_code(timeout=0.1))


if __name__ == '__main__':
    unittest.main()
