"""The recorder panel in the real window: signed in against the standalone fake
service, the user opens the panel from the sidebar, names the meeting and
starts; the native recorder captures a private PulseAudio microphone that
hears espeak-ng speech; the panel counts the seconds; the stop leaves and ends
the meeting, the recorder uploads the rest of the speech, and the transcript
line the service makes of it shows in the panel; then the minutes. A dialog
opened again while the recording runs shows it live with its stop button, and
signing out stops it: signed in again, the recorder is idle."""

import json
import os
import shutil
import subprocess
import time
import unittest

from harness import temp_dir
from signed_in import SignedInCase, wait_until


class PrivatePulse:
    """A PulseAudio server of this test's own whose default source "mic" hears
    whatever is played into the null sink "mic_feed" (silence otherwise)."""

    def __init__(self):
        self.dir = temp_dir('ornave-panel-pa-')
        self.server = 'unix:%s/native' % self.dir
        with open(os.path.join(self.dir, 'server.pa'), 'w') as f:
            f.write('load-module module-native-protocol-unix socket=%s/native auth-anonymous=1\n'
                    'load-module module-null-sink sink_name=mic_feed rate=48000 channels=2\n'
                    'load-module module-remap-source source_name=mic master=mic_feed.monitor\n'
                    'set-default-sink mic_feed\nset-default-source mic\n' % self.dir)
        home = os.path.join(self.dir, 'home')
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=self.dir, XDG_CONFIG_HOME=home, DISPLAY='',
                   # Off the session bus: the shared server holds the bus name.
                   DBUS_SESSION_BUS_ADDRESS='unix:path=%s/no-bus' % self.dir)
        self.daemon = subprocess.Popen(['pulseaudio', '-n', '-F', os.path.join(self.dir, 'server.pa'),
                                        '--daemonize=no', '--system=false', '--exit-idle-time=-1',
                                        '--use-pid-file=false', '--log-target=file:%s/pulse.log' % self.dir],
                                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env = dict(os.environ, PULSE_SERVER=self.server)
        wait_until(lambda: subprocess.run(['pactl', 'info'], env=self.env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL).returncode == 0, 10, 'PulseAudio')
        # The null sink renders in two-second blocks until a stream asks for
        # less; a low-latency reader keeps it at 10 ms like a real microphone.
        keeper_out = os.path.join(self.dir, 'keeper.raw')
        with open(keeper_out, 'wb') as out:
            self.keeper = subprocess.Popen(['parec', '--latency-msec=10', '-d', 'mic', '--rate=8000',
                                            '--channels=1', '--format=u8'], env=self.env, stdout=out)
        wait_until(lambda: os.path.getsize(keeper_out) > 0, 10, 'the microphone')

    def speech(self, text):
        path = os.path.join(self.dir, 'speech.wav')
        subprocess.run(['espeak-ng', '-w', path, text], check=True)
        return path

    def play(self, path):
        return subprocess.Popen(['paplay', '-d', 'mic_feed', path], env=self.env)

    def stop(self):
        for p in (self.keeper, self.daemon):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def meeting_requests(svc):
    """(method, target, authorization, body) of the meeting API calls, preflights left out."""
    out = []
    for q in svc.requests():
        if not q['target'].startswith('/api/gw/meetings') or q['method'] == 'OPTIONS':
            continue
        auth = next((v for k, v in q['headers'] if k == 'authorization'), None)
        out.append((q['method'], q['target'], auth, json.loads(q['body']) if q['body'] else None))
    return out


class RecorderCase(SignedInCase):
    """A signed-in case whose client records from a PulseAudio of its own,
    and leaves the recorder stopped."""
    profiles = ('meetings',)

    def setUp(self):
        self.pulse = PrivatePulse()
        super().setUp()
        self.env['PULSE_SERVER'] = self.pulse.server

    def tearDown(self):
        if self.c is not None:
            try:
                self.c.call('rec_stop')
            except Exception:
                pass
        super().tearDown()
        self.pulse.stop()


class RecorderPanelTest(RecorderCase):

    def shown(self, id_):
        return self.q("const e = document.getElementById(%s); return !!e && !e.hidden" % json.dumps(id_))

    def test_record_a_meeting(self):
        self.sign_in()
        speech = self.pulse.speech('Good morning everyone. This is the weekly meeting of the design team. '
                                   'First item: the new release date.')

        self.q("document.getElementById('recbtn').click()")
        wait_until(lambda: self.shown('recidle'), what='the panel')
        self.assertFalse(self.shown('recon'))
        self.q("document.getElementById('rectitle').value = '  디자인 주간 회의 ';"
               "document.getElementById('recstart').click()")
        wait_until(lambda: self.shown('recon') and self.shown('reclines'), what='the live part')
        self.assertFalse(self.shown('recidle'))
        self.assertEqual(self.q("return document.getElementById('recmsg').textContent"), '')
        self.assertEqual(self.c.call('rec_status')['ok']['running'], True)

        player = self.pulse.play(speech)
        wait_until(lambda: self.q("return document.getElementById('recelapsed').textContent") >= '00:03',
                   what='the elapsed time')
        self.assertEqual(self.q("return document.querySelector('#reclines .rec-empty').textContent"),
                         '말이 시작되면 30초 간격으로 여기에 쌓입니다.')
        self.shot('recorder-panel-live')
        player.wait(30)
        time.sleep(1)

        self.q("document.getElementById('recstop').click()")
        wait_until(lambda: self.shown('recdone'), what='the done part')
        self.assertFalse(self.shown('recon'))
        wait_until(lambda: self.c.call('rec_status')['ok']['running'] is False, what='the recorder to stop')

        # The rest of the speech goes up after the stop; the panel reads the
        # transcript once more four seconds later.
        line = wait_until(lambda: self.q("const l = document.querySelector('#reclines .rec-line');"
                                         "return l && l.textContent"), timeout=120, what='the transcript line')
        self.assertRegex(line, r'^09:01 chunk 1: 김 테스트, [1-9][0-9]+ bytes$')
        self.shot('recorder-panel-done')

        calls = meeting_requests(self.svc)
        pages = [(m, t, b) for m, t, a, b in calls if not t.endswith('/transcript') or m == 'GET']
        self.assertEqual(pages[:2], [('POST', '/api/gw/meetings?ws=ws-2', {'title': '디자인 주간 회의'}),
                                     ('POST', '/api/gw/meetings/meet-1?ws=ws-2', {'action': 'join'})])
        posts = [(t, b) for m, t, b in pages if m == 'POST']
        self.assertEqual(posts[2:], [('/api/gw/meetings/meet-1?ws=ws-2', {'action': 'leave', 'participantId': 'part-1'}),
                                     ('/api/gw/meetings/meet-1?ws=ws-2', {'action': 'end'})])
        self.assertIn(('GET', '/api/gw/meetings/meet-1/transcript?lang=ko&ws=ws-2', None), pages)
        self.assertTrue(all(a == 'Bearer jwt-kim' for m, t, a, b in calls))
        upload = next(b for m, t, a, b in calls if m == 'POST' and t.endswith('/transcript'))
        self.assertEqual((upload['participantId'], upload['speaker']), ('part-1', '김 테스트'))

        self.q("document.getElementById('recmk').click()")
        wait_until(lambda: self.q("return document.getElementById('recminutes').textContent")
                   == '회의록이 페이지에 저장됐어요. 웹의 페이지에서 확인하세요.', what='the minutes')

        self.q("document.querySelector('#recpanel .rec-x').click()")
        self.assertFalse(self.q("return !!document.getElementById('recpanel')"))


    def test_a_reopened_dialog_shows_the_running_recording_and_sign_out_stops_it(self):
        self.sign_in()
        self.q("document.getElementById('recbtn').click()")
        wait_until(lambda: self.shown('recidle'), timeout=60, what='the panel')
        self.q("document.getElementById('rectitle').value = '주간 회의'; document.getElementById('recstart').click()")
        wait_until(lambda: self.shown('recon'), timeout=60, what='the live part')
        self.q("document.querySelector('#recpanel .rec-x').click()")
        wait_until(lambda: not self.q("return !!document.getElementById('recpanel')"), what='the panel closed')
        self.assertIs(self.c.call('rec_status')['ok']['running'], True)

        # Opened again: the recording that runs, live, with its time and the stop button.
        self.q("document.getElementById('recbtn').click()")
        wait_until(lambda: self.shown('recon') and self.q("return document.getElementById('recstop').getClientRects()"
                                                          ".length > 0"), timeout=60, what='the running recording')
        self.assertFalse(self.shown('recidle'))
        wait_until(lambda: self.q("return document.getElementById('recelapsed').textContent") > '00:00', timeout=60,
                   what='the elapsed time')
        self.shot('recorder-panel-reopened')
        self.q("document.querySelector('#recpanel .rec-x').click()")

        # Signing out stops it; signed in again, the recorder is idle.
        self.click('.sb-account')
        wait_until(lambda: self.q("return !!document.querySelector('.acct-item[data-act=\"logout\"]')"), what='account panel')
        self.click('.acct-item[data-act="logout"]')
        wait_until(lambda: self.q("return !!document.querySelector('#app .login #email-login')"), timeout=60,
                   what='the sign-in screen')
        wait_until(lambda: self.c.call('rec_status')['ok']['running'] is False, timeout=60, what='the recorder stopped')
        self.q("document.getElementById('email-login').click();"
               "document.getElementById('em-input').value = 'kim@example.com';"
               "document.getElementById('pw-input').value = 'pw 1234';"
               "document.getElementById('pw-go').click()")
        wait_until(lambda: self.q("return !!document.querySelector('.shell #convos')"), timeout=60, what='main window')
        self.q("document.getElementById('recbtn').click()")
        wait_until(lambda: self.shown('recidle'), timeout=60, what='the idle panel')
        self.assertFalse(self.shown('recon'))
        self.assertFalse(self.q("return document.getElementById('recstop').getClientRects().length > 0"), 'a stop button')


if __name__ == '__main__':
    unittest.main(verbosity=2)
