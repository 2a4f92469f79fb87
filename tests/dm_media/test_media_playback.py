"""Voice messages play in the real window through the loopback media route:
a WAV and an AAC (.m4a) message play, and a seek to the middle of a long one
sends a ranged request to the service."""

import json
import os
import shutil
import ssl
import subprocess
import time
import unittest
import urllib.request

from selenium.webdriver.common.by import By

from harness import Client, end, temp_dir

FAKE = os.environ.get('ORNAVE_MEDIA_FAKE', '')
HERE = os.path.dirname(os.path.abspath(__file__))

# How long a play may go without any sign of progress (a media event, the
# playback position moving) before the page gives it up. Not a limit on the
# whole play: on a busy machine loading, seeking and starting take as long as
# they take, as long as something moves.
IDLE_MS = 60000

# Runs in the page: puts a button there that plays one message from the
# host's media base (optionally seeking to a ratio of its duration once it
# plays, as a user drags the position there) and records, in window.__mediaResult,
# once playback has moved on by 0.3 s past where it should be, or why it did
# not; with what the player went through on the way (`events`: time since
# the press in ms, event, position, readyState, networkState). The button is
# pressed through the driver: playback with sound needs a user gesture, as
# in the real voice player.
ARM = """
const [id, seekRatio, idleMs] = arguments;
window.__mediaResult = null;
const base = window.__ornaveHost && window.__ornaveHost.values.mediaBase;
let b = document.getElementById('media-test-play');
if (!b) {
  b = document.createElement('button');
  b.id = 'media-test-play';
  b.textContent = 'play';
  b.style.cssText = 'position:fixed;left:0;top:0;width:80px;height:40px;z-index:2147483647';
  document.body.appendChild(b);
}
b.onclick = () => {
  if (!base) { window.__mediaResult = { error: 'no media base' }; return; }
  const a = new Audio();
  const t0 = performance.now();
  const events = [];
  let lastProgress = t0;
  let lastTime = 0;
  // Where playback must get past: none until the seek when there is one.
  let target = seekRatio > 0 ? null : 0;
  const note = (what) => {
    lastProgress = performance.now();
    events.push([Math.round(lastProgress - t0), what, a.currentTime, a.readyState, a.networkState]);
  };
  let watch = 0;
  const finish = (v) => {
    if (window.__mediaResult) return;
    clearInterval(watch);
    a.pause();
    window.__mediaResult = Object.assign(v, { events });
  };
  for (const what of ['loadstart', 'loadedmetadata', 'loadeddata', 'canplay', 'canplaythrough', 'progress',
                      'suspend', 'stalled', 'waiting', 'playing', 'seeking', 'seeked']) {
    a.addEventListener(what, () => note(what));
  }
  a.onerror = () => finish({ error: a.error ? a.error.code + ' ' + a.error.message : 'error' });
  a.ontimeupdate = () => {
    if (a.currentTime !== lastTime) {
      lastTime = a.currentTime;
      lastProgress = performance.now();
    }
    if (target === null && a.currentTime > 0) {
      // Playing for real: the user drags the position.
      target = a.duration * seekRatio;
      a.currentTime = target;
    } else if (target !== null && a.currentTime >= target + 0.3) {
      finish({ ok: true, time: a.currentTime, duration: a.duration });
    }
  };
  watch = setInterval(() => {
    if (performance.now() - lastProgress > idleMs) {
      finish({ error: 'nothing moved for ' + idleMs + ' ms', readyState: a.readyState,
               networkState: a.networkState, time: a.currentTime });
    }
  }, 250);
  a.src = base + encodeURIComponent(id);
  a.play().catch((e) => finish({ error: 'play refused: ' + e }));
};
"""


def make_media(folder):
    tone = ['sox', '-n', '-r', '16000', '-c', '1', '-b', '16']
    subprocess.run(tone + [os.path.join(folder, 'short.wav'), 'synth', '2', 'sine', '440'], check=True)
    # Ten minutes (19 MB): long enough that the player has not read the middle
    # when it seeks there, so the seek needs a range of its own.
    subprocess.run(tone + [os.path.join(folder, 'long.wav'), 'synth', '600', 'sine', '330'], check=True)
    # 3 s of AAC in an MP4 container, the form of recorded voice messages.
    subprocess.run(['gst-launch-1.0', '-q', 'audiotestsrc', 'num-buffers=30', 'samplesperbuffer=1600', '!',
                    'audio/x-raw,rate=16000,channels=1', '!', 'voaacenc', '!', 'mp4mux', '!', 'filesink',
                    'location=' + os.path.join(folder, 'voice.m4a')], check=True)


class MediaPlaybackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = temp_dir('ornave-media-e2e-')
        make_media(cls.tmp)
        cls.fake = subprocess.Popen([FAKE, cls.tmp], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = json.loads(cls.fake.stdout.readline())
        cls.base_url, cls.ca_file = ready['base_url'], ready['ca_file']
        ubsan = os.environ.get('UBSAN_OPTIONS', '')
        ubsan += (':' if ubsan else '') + 'suppressions=' + os.path.join(HERE, 'ubsan_webkit.supp')
        cls.c = Client(extra_env={'ORNAVE_TEST_SERVICE_URL': cls.base_url, 'ORNAVE_TEST_CA_FILE': cls.ca_file,
                                  'ORNAVE_MEDIA_LOG': '1', 'UBSAN_OPTIONS': ubsan}).start()
        cls.c.wait_for_page()
        assert cls.c.call('dm_media_auth', {'jwt': 'tok', 'workspaceId': 'ws1'}) == {'ok': None}

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        cls.fake.stdin.close()
        end(cls.fake)
        cls.fake.stdout.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def play(self, msg, seek_ratio=0):
        """How the play ended, as the page recorded it. The page's own idle
        watch settles every play, so this waits for nothing else."""
        self.c.script(ARM, msg, seek_ratio, IDLE_MS)
        self.c.driver.find_element(By.ID, 'media-test-play').click()
        while True:
            got = self.c.script('return window.__mediaResult')
            if got:
                return got
            time.sleep(0.05)

    def requests(self):
        ctx = ssl.create_default_context(cafile=self.ca_file)
        with urllib.request.urlopen(self.base_url + '/__fake/requests', context=ctx) as r:
            return json.loads(r.read())

    def test_media_base_is_loopback_with_a_token(self):
        base = self.c.script('return window.__ornaveHost.values.mediaBase')
        self.assertRegex(base, r'^http://127\.0\.0\.1:\d+/[0-9a-f]{64}/$')

    def test_wav_and_aac_voice_messages_play(self):
        for msg in ('short', 'voice'):
            with self.subTest(msg=msg):
                got = self.play(msg)
                self.assertTrue(got.get('ok'), got)
                self.assertGreater(got['duration'], 1.5)
        targets = [r['target'] for r in self.requests()]
        self.assertIn('/api/dm/messages/image?msg=short', targets)
        self.assertIn('/api/dm/messages/image?msg=voice', targets)

    def test_seeking_to_the_middle_asks_the_service_for_a_range(self):
        size = os.path.getsize(os.path.join(self.tmp, 'long.wav'))
        got = self.play('long', 0.5)
        self.assertTrue(got.get('ok'), got)
        self.assertGreaterEqual(got['time'], 299.0)
        starts = []
        for r in self.requests():
            rng = r['headers'].get('range', '')
            if r['target'].endswith('msg=long') and rng.startswith('bytes='):
                starts.append(int(rng[6:].split('-')[0] or 0))
                self.assertEqual(r['headers'].get('authorization'), 'Bearer tok')
                self.assertEqual(r['headers'].get('x-workspace-id'), 'ws1')
        # A request that starts past the first part of the file, not a download
        # from byte 0. How far past depends on how much the player had already
        # buffered when the seek came: on a loaded machine it may be well past the
        # middle.
        self.assertTrue(any(size * 0.4 <= s < size for s in starts), (size, starts))


if __name__ == '__main__':
    unittest.main()
