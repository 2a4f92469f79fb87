"""The web tabs in the real window, against the standalone fake service: signed
in, the apps button replaces the main layout by the tabs; the page asks the
service for a one-time token and frames the service's hand-off page with it
(the page's security policy lets that frame in, and it goes without a
referrer); another tab asks for a new token; the back button draws the main
layout again."""

import json
import unittest
import urllib.parse

from signed_in import SignedInCase, wait_until

OTT = 'e2e ott/1+'
CORS = {'Access-Control-Allow-Origin': '*'}


class WebTabsTest(SignedInCase):
    scenario = {
        'routes': [
            {'method': 'OPTIONS', 'path': '/api/auth/ott', 'status': 204, 'body': '',
             'headers': dict(CORS, **{'Access-Control-Allow-Methods': 'POST',
                                      'Access-Control-Allow-Headers': 'authorization, content-type'})},
            {'method': 'POST', 'path': '/api/auth/ott', 'json': {'ott': OTT}, 'headers': CORS},
            {'method': 'GET', 'path': '/api/auth/handoff', 'body': '<!doctype html><title>hand-off</title><p>signed in',
             'headers': {'Content-Type': 'text/html; charset=utf-8'}},
        ],
    }

    def requests(self, prefix):
        """(method, target, headers, body) of the requests under `prefix`, preflights left out."""
        return [(q['method'], q['target'], {k: v for k, v in q['headers']}, q['body'])
                for q in self.svc.requests() if q['target'].startswith(prefix) and q['method'] != 'OPTIONS']

    def ready_frame(self, tab):
        """The query of the ready frame once the tab `tab` shows one."""
        src = wait_until(lambda: self.q("const f = document.querySelector('#embbody .emb-frame.ready');"
                                        "const a = document.querySelector('.emb-tab.active');"
                                        "return f && a && a.dataset.mod === %r && f.src" % tab),
                         what='the %s frame' % tab)
        url = urllib.parse.urlsplit(src)
        self.assertEqual('%s://%s' % (url.scheme, url.netloc), self.svc.base_url)
        self.assertEqual(url.path, '/api/auth/handoff')
        return urllib.parse.parse_qs(url.query)

    def test_tabs_frame_the_service_signed_in(self):
        self.sign_in()
        self.q("window.__cspViolations = [];"
               "document.addEventListener('securitypolicyviolation', e => __cspViolations.push(e.violatedDirective))")
        workspace = self.q("return localStorage.getItem('tw_org')")

        self.q("document.getElementById('appsbtn').click()")
        self.assertFalse(self.q("return !!document.querySelector('#app .shell')"))
        query = self.ready_frame('apps')
        self.assertEqual(query, {'ott': [OTT], 'ws': [workspace], 'next': ['apps'], 'locale': ['ko'], 'embed': ['1']})
        self.assertEqual(self.q("return document.querySelector('#embbody .emb-frame').referrerPolicy"), 'no-referrer')

        self.q("document.querySelector('.emb-tab[data-mod=\"mail\"]').click()")
        self.assertEqual(self.ready_frame('mail')['next'], ['mail'])
        self.assertEqual(self.q("return document.querySelectorAll('#embbody iframe').length"), 1)
        self.assertEqual(self.q("return __cspViolations"), [])

        tokens = self.requests('/api/auth/ott')
        self.assertEqual(len(tokens), 2)
        for method, _target, headers, body in tokens:
            self.assertEqual(method, 'POST')
            self.assertTrue(headers.get('authorization', '').startswith('Bearer '))
            self.assertEqual(json.loads(body), {'orgId': workspace})
        pages = self.requests('/api/auth/handoff')
        self.assertEqual([urllib.parse.parse_qs(urllib.parse.urlsplit(t).query)['next'] for _m, t, _h, _b in pages],
                         [['apps'], ['mail']])
        for _m, _t, headers, _b in pages:
            self.assertNotIn('referer', headers)

        self.q("document.getElementById('embback').click()")
        wait_until(lambda: self.q("return !!document.querySelector('.shell #appsbtn')"), what='the main layout')
        self.assertFalse(self.q("return !!document.querySelector('.emb-shell')"))


if __name__ == '__main__':
    unittest.main()
