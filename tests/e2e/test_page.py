"""The page as served from the asset table, under its content security policy."""

import unittest

from harness import Client

# Collects policy violations from now on; returns nothing.
LISTEN = """
window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(
    { directive: e.effectiveDirective, blocked: e.blockedURI, policy: e.originalPolicy }));
"""

# Adds a script element and reports whether it loaded or was refused.
ADD_SCRIPT = """
const [attrs, text, done] = arguments;
const s = document.createElement('script');
for (const [k, v] of Object.entries(attrs)) s.setAttribute(k, v);
s.onload = () => done('loaded');
s.onerror = () => done('refused');
if (text) { s.textContent = text; document.head.appendChild(s); setTimeout(() => done('ran:' + String(window.__inline)), 300); }
else document.head.appendChild(s);
"""


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = Client().start()
        cls.c.wait_for_page()
        # The document as loaded, before any test adds to it.
        cls.doc = cls.c.script("""return {
            lang: document.documentElement.lang, title: document.title, href: location.href,
            app: !!document.getElementById('app'),
            links: [...document.querySelectorAll('link[rel=stylesheet]')].map(l => [l.getAttribute('href'), l.hasAttribute('crossorigin')]),
            sheets: document.styleSheets.length,
            scripts: [...document.scripts].map(s => [s.type, s.hasAttribute('crossorigin'), s.integrity]) }""")
        cls.c.script(LISTEN)

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()

    def test_the_page_document(self):
        doc = self.doc
        self.assertEqual(doc['href'], 'ornave://localhost/index.html')
        # The served document says "en"; by now the script has set the chosen
        # language (Korean by default) on the root element.
        self.assertIn(doc['lang'], ('ko', 'en', 'ja', 'zh-tw', 'zh-cn', 'vi', 'th', 'id', 'ms'))
        self.assertEqual((doc['title'], doc['app']), ('ORNAVE', True))
        self.assertEqual(len(doc['links']), 1)
        self.assertTrue(doc['links'][0][0].startswith('/assets/index-') and doc['links'][0][1])
        self.assertEqual(doc['sheets'], 1)  # the style sheet loaded under style-src 'self'
        for type_, crossorigin, integrity in doc['scripts']:
            self.assertEqual((type_, crossorigin), ('module', True))
            self.assertRegex(integrity, r'^sha256-[A-Za-z0-9+/]{43}=$')

    def test_scripts_run_only_with_the_bundle_hash(self):
        self.assertEqual(self.c.async_script(ADD_SCRIPT, {}, 'window.__inline = 1'), 'ran:undefined')
        bundle = self.c.script("const s = document.querySelector('script[src][integrity]'); return s && [s.getAttribute('src'), s.integrity]")
        if bundle:
            src, integrity = bundle
            self.assertEqual(self.c.async_script(ADD_SCRIPT, {'type': 'module', 'src': src + '?again'}, ''), 'refused')
            self.assertEqual(self.c.async_script(ADD_SCRIPT, {'type': 'module', 'src': src + '?again2',
                                                              'integrity': integrity, 'crossorigin': ''}, ''), 'loaded')
        violations = self.c.script('return window.__violations')
        self.assertIn('script-src-elem', [v['directive'] for v in violations])
        policy = violations[0]['policy']
        directives = sorted(d.split(' ')[0] for d in policy.split('; '))
        self.assertEqual(directives, sorted(['default-src', 'script-src', 'img-src', 'style-src', 'connect-src',
                                             'frame-src', 'font-src', 'media-src', 'form-action']))
        script_src = next(d for d in policy.split('; ') if d.startswith('script-src'))
        if bundle:
            self.assertEqual(script_src, "script-src 'none' '%s'" % bundle[1])
        else:
            self.assertEqual(script_src, "script-src 'none'")

    def test_notifications_are_granted_to_the_own_page_from_the_start(self):
        # (A driven web view answers requestPermission() itself, so the
        # standing grant is what can be observed here.)
        self.assertEqual(self.c.script('return [location.origin, isSecureContext, Notification.permission]'),
                         ['ornave://localhost', True, 'granted'])

    def test_no_fetch_over_plain_http(self):
        result = self.c.async_script("""const done = arguments[0];
            fetch('http://127.0.0.1:9/').then(() => done('fetched'), () => done(window.__violations.map(v => v.directive)))""")
        self.assertIn('connect-src', result)


if __name__ == '__main__':
    unittest.main()
