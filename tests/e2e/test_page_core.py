"""The page core in the real window: the embedded fonts by language, the
font scale, the window title after a language change, and a screenshot of
the page styled with its own fonts and word mark."""

import struct
import time
import unittest

from selenium.common.exceptions import WebDriverException

from harness import Client

# Mounts sample markup of the page's own classes (the CSP admits no inline
# style) and answers once the three embedded families have loaded. Done once:
# the faces stay loaded for the page's life.
MOUNT = """
const done = arguments[0];
document.getElementById('app').innerHTML = `
  <div class="login" id="probe">
    <img class="brand" src="/logo-ornave.svg" alt="ORNAVE">
    <button class="oauth oauth-google" id="probe-btn">Continue with Google</button>
    <button class="oauth oauth-email" id="probe-second"></button>
    <p class="terms" id="probe-text">By continuing, you agree to the Terms of Service.</p>
  </div>`;
const img = document.querySelector('#probe .brand');
Promise.all([
  document.fonts.load('16px Poppins', 'Ab'),
  document.fonts.load('600 16px Poppins', 'Ab'),
  document.fonts.load('16px SUIT', '한국'),
  img.decode().catch(() => null),
]).then(() => document.fonts.ready).then(() => done({
  loaded: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/["']/g, '') + ' ' + f.weight),
  // The faces' only sources: the font files of the asset table.
  fonts: [...document.styleSheets].flatMap((sh) => [...sh.cssRules])
    .filter((r) => r instanceof CSSFontFaceRule).map((r) => r.style.getPropertyValue('src')),
  logo: [img.complete && img.naturalWidth > 0, Math.round(img.getBoundingClientRect().width),
         Math.round(img.getBoundingClientRect().height)],
}));
"""

# Sets the root language and answers with the first family of the text's
# computed stack, after the change has been painted. With `shown` false the
# sample is not displayed, so no face of that stack is fetched (the Japanese
# face is 5.5 MB, whose first parse a saturated machine can take for a hang).
SET_LANG = """
const [lang, done, shown = true] = [arguments[0], arguments[arguments.length - 1], arguments.length > 2 ? arguments[1] : true];
const second = { en: 'Continue with email', ja: 'メールで続ける', ko: '이메일로 계속하기' }[lang] || 'ORNAVE';
document.documentElement.lang = lang;
document.getElementById('probe').style.display = shown ? '' : 'none';
document.getElementById('probe-second').textContent = second;
requestAnimationFrame(() => requestAnimationFrame(() => done(
  // The body always; the sample text only while it is displayed.
  [document.body, ...(shown ? [document.getElementById('probe-text')] : [])].map((el) =>
    getComputedStyle(el).fontFamily.split(',')[0].replace(/["']/g, '').trim()).join('|'))));
"""

SET_SCALE = """
const [scale, done] = arguments;
document.documentElement.style.setProperty('--font-scale', scale);
requestAnimationFrame(() => requestAnimationFrame(() => done(getComputedStyle(document.getElementById('app')).zoom)));
"""


def png_size(png):
    # IHDR: width and height as big-endian 32-bit numbers at bytes 16..24.
    return struct.unpack('>II', png[16:24])


class PageCoreTest(unittest.TestCase):
    # The tests share one window and run in the order of their names.
    @classmethod
    def setUpClass(cls):
        # The first use parses 7 MB of fonts on the page's main thread. On a
        # saturated machine (the sanitizer suites beside this one) the driver
        # can take that for a hung page and drop the session: one fresh
        # window is allowed for that; a real fault fails both times.
        for attempt in (1, 2):
            cls.c = Client().start()
            try:
                cls.c.wait_for_page()
                # The page's start-up draws the sign-in screen into #app once
                # the credential store has answered; the sample markup goes
                # in after that, or the start-up would replace it.
                deadline = time.monotonic() + 60
                while not cls.c.script("return !!document.querySelector('#app .login #email-login')"):
                    if time.monotonic() > deadline:
                        raise AssertionError('the sign-in screen did not show')
                    time.sleep(0.05)
                cls.c.driver.set_script_timeout(120)
                started = time.monotonic()
                cls.mounted = cls.c.async_script(MOUNT)
                print('fonts loaded in %.1f s' % (time.monotonic() - started))
                return
            except WebDriverException:
                cls.c.stop()
                if attempt == 2:
                    raise

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()

    def test_1_fonts_come_from_the_asset_table_by_language(self):
        got = self.mounted
        stacks = {lang: self.c.async_script(SET_LANG, lang, lang == 'en' or lang == 'ko')
                  for lang in ('en', 'ja', 'ko', 'zh-cn', 'th')}
        # "body|sample text"; the body alone where the sample is not displayed.
        self.assertEqual(stacks, {'en': 'Poppins|Poppins', 'ja': 'Noto Sans JP', 'ko': 'SUIT|SUIT', 'zh-cn': 'SUIT',
                                  'th': 'Noto Sans Thai'})
        for face in ('Poppins 400', 'Poppins 600', 'SUIT 100 900'):
            self.assertIn(face, got['loaded'])
        self.assertEqual(len(got['fonts']), 6)
        for src in got['fonts']:
            self.assertRegex(src, r'^url\("?(ornave://localhost)?/fonts/[A-Za-z-]+\.ttf"?\) format\("truetype"\)$')
        # The word mark, 248 wide on the sign-in ground, keeps its 2453 x 220 ratio.
        self.assertEqual(got['logo'], [True, 248, round(248 * 220 / 2453)])

    def test_4_font_scale_enlarges_the_layout(self):
        self.c.async_script(SET_LANG, 'en')
        sizes = {}
        app = {}
        for scale in ('1', '1.15', '0.9'):
            self.assertEqual(self.c.async_script(SET_SCALE, scale), scale)
            sizes[scale] = png_size(self.c.driver.find_element('id', 'probe-btn').screenshot_as_png)
            app[scale] = png_size(self.c.driver.find_element('id', 'app').screenshot_as_png)
            if scale == '1.15':
                self.c.screenshot('page-core-signin-en-scale-1.15')
        self.c.async_script(SET_SCALE, '1')
        width, height = sizes['1']
        self.assertEqual(height, 52)  # the sign-in buttons' height, unscaled
        self.assertAlmostEqual(sizes['1.15'][1] / height, 1.15, delta=0.03)
        self.assertAlmostEqual(sizes['1.15'][0] / width, 1.15, delta=0.03)
        self.assertAlmostEqual(sizes['0.9'][1] / height, 0.9, delta=0.03)
        # At every scale the application still fills the window exactly.
        self.assertEqual(app, {'1': (1040, 720), '1.15': (1040, 720), '0.9': (1040, 720)})

    def test_3_the_window_title_follows_the_language(self):
        self.assertEqual(self.c.call('window|set_title', {'title': 'stale'}), {'ok': None})
        self.assertEqual(self.c.call('window|title'), {'ok': 'stale'})
        # The stored language applies at load: root lang, tw_lang, and the title.
        self.c.script("localStorage.setItem('tw_lang', 'vi')")
        self.c.driver.refresh()
        self.c.wait_for_page()
        self.assertEqual(self.c.script('return document.documentElement.lang'), 'vi')
        self.assertEqual(self.title_soon('ORNAVE'), 'ORNAVE')
        self.c.script("localStorage.setItem('tw_lang', 'EN')")  # not a code: the web view's language decides
        self.c.driver.refresh()
        self.c.wait_for_page()
        self.assertIn(self.c.script('return document.documentElement.lang'), ('en', 'ko'))
        self.c.script("localStorage.removeItem('tw_lang')")
        self.c.async_script(MOUNT)  # the reloads dropped the sample markup

    def title_soon(self, want, timeout=60):
        # The page sets the title without waiting for the host's answer.
        deadline = time.monotonic() + timeout
        while True:
            title = self.c.call('window|title').get('ok')
            if title == want or time.monotonic() > deadline:
                return title
            time.sleep(0.05)

    def test_2_screenshot_of_the_styled_page(self):
        self.assertEqual(self.c.async_script(SET_LANG, 'en'), 'Poppins|Poppins')
        path = self.c.screenshot('page-core-signin-en')
        with open(path, 'rb') as f:
            self.assertEqual(png_size(f.read()), (1040, 720))
        self.c.async_script(SET_LANG, 'ko')
        self.c.screenshot('page-core-signin-ko')
        # Japanese text shown: the Noto Sans JP face is fetched and used.
        self.assertEqual(self.c.async_script(SET_LANG, 'ja'), 'Noto Sans JP|Noto Sans JP')
        self.assertTrue(self.c.async_script(
            "document.fonts.load('16px \"Noto Sans JP\"', '日本').then((f) => arguments[0](f.length > 0 &&"
            " [...document.fonts].some((x) => x.family.includes('Noto Sans JP') && x.status === 'loaded')))"))
        self.c.screenshot('page-core-signin-ja')


if __name__ == '__main__':
    unittest.main()
