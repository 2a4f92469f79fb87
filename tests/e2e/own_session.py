"""A session bus and a keyring of the test's own, as tests/ci/services.sh
starts them for everyone: a signed-in test with these stores its session
in a keyring nobody else uses, so it need not take turns with the others
(RESOURCE_LOCK ornave_keyring in CMakeLists.txt), and what it starts on
the bus (an input method daemon) is seen by its client alone.

    class MyTest(OwnDisplay, OwnSession, SignedInCase): ...   # self.session.address

    with PrivateSession() as s:
        env['DBUS_SESSION_BUS_ADDRESS'] = s.address

Every process started here is ended here, by its own handle.
"""

import os
import shutil
import subprocess
import tempfile

from harness import end

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
"""
KEYRING_PASSWORD = 'own-session-keyring-pw'


class PrivateSession:
    """A dbus-daemon and an unlocked gnome-keyring (Secret Service) on it."""

    def __init__(self):
        self.dir = None
        self.address = None
        self._procs = []

    def env(self, **more):
        """The environment of a process on this bus, its runtime and data
        folders under this session's own."""
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, XDG_RUNTIME_DIR=self._sub('run'),
                   XDG_DATA_HOME=self._sub('data'), XDG_CONFIG_HOME=self._sub('config'), HOME=self._sub('home'))
        env.update(more)
        return env

    def _sub(self, name):
        path = os.path.join(self.dir, name)
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    def start(self, args, **popen):
        """Starts a process of this session (ended with it)."""
        proc = subprocess.Popen(args, **popen)
        self._procs.append(proc)
        return proc

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix='ornave-session-')
        try:
            config = os.path.join(self.dir, 'session.conf')
            with open(config, 'w') as f:
                f.write(BUS_CONFIG % os.path.join(self.dir, 'bus'))
            # The daemon prints its address once it listens.
            bus = self.start(['dbus-daemon', '--config-file=' + config, '--nofork', '--nopidfile', '--print-address=1'],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.address = bus.stdout.readline().strip()
            if not self.address:
                raise AssertionError('the session bus did not start')
            keyring = self.start(['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'],
                                 env=self.env(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            keyring.stdin.write(KEYRING_PASSWORD.encode())
            keyring.stdin.close()
            subprocess.run(['gdbus', 'wait', '--session', '--timeout', '60', 'org.freedesktop.secrets'], env=self.env(),
                           check=True, capture_output=True)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        while self._procs:
            proc = self._procs.pop()
            end(proc)
            if proc.stdout:
                proc.stdout.close()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)


class OwnSession:
    """Mixed in before SignedInCase: the client runs on a PrivateSession of
    the test's own (`self.session`)."""

    def setUp(self):
        super().setUp()
        self.session = PrivateSession()
        self.session.__enter__()
        self.env['DBUS_SESSION_BUS_ADDRESS'] = self.session.address

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            self.session.__exit__(None, None, None)
