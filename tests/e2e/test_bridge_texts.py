"""What the host hands the page is text, in the real window: a refusal whose
text was made of bytes that are not UTF-8 (a service's reason phrase) still
rejects the page's promise, with that text and U+FFFD in place of each bad
piece; and the host reads a message posted to it whole, past a NUL."""

import unittest

from signed_in import ServiceClientCase

W = {'jwt': 'tok', 'orgId': 'w 1'}
R = '\ufffd'

# (command, arguments, method, path, status, the phrase's bytes as sent, the
# phrase in the page's rejection)
REASONS = [
    ('remove_db_grant', {**W, 'connectionRef': 'pg', 'deptId': 'd1'}, 'DELETE', '/api/db-grants', 403,
     b'Acc\xe8s interdit', 'Acc%ss interdit' % R),
    ('get_departments', W, 'GET', '/api/org/departments', 503,
     b'Servi\xe7o Indispon\xedvel', 'Servi%so Indispon%svel' % (R, R)),
    ('get_positions', W, 'GET', '/api/org/positions', 404, b'Not \xff Found', 'Not %s Found' % R),
    # The first two bytes of a three-byte character: one U+FFFD for both.
    ('get_db_grants', W, 'GET', '/api/db-grants', 502, b'Bad \xe2\x82 Gateway', 'Bad %s Gateway' % R),
    ('get_connector_catalog', W, 'GET', '/api/connector-catalog', 403, 'Accès interdit'.encode(),
     'Accès interdit'),
]


def latin1(phrase):
    """The phrase's bytes as the fake service's "reason_bytes" takes them."""
    return phrase.decode('latin-1')


class BridgeTextsTest(ServiceClientCase):
    profile = 'org'
    scenario = {'routes': [
        {'method': m, 'path': p, 'status': s, 'reason_bytes': latin1(b), 'json': {'error': 'from the service'}}
        for _, _, m, p, s, b, _ in REASONS
    ] + [
        # A refusal's own text from the service, with a NUL in it.
        {'method': 'PATCH', 'path': '/api/org/departments/d1', 'status': 409, 'json': {'error': 'a\u0000b'}},
    ]}

    def test_a_refusal_whose_text_was_not_utf8_rejects_with_its_text(self):
        for cmd, args, _, path, status, _, phrase in REASONS:
            with self.subTest(cmd=cmd, phrase=phrase):
                kind = 'client' if status < 500 else 'server'
                query = '?orgId=w%201' if 'db-grants' in path or 'connector' in path else '?ws=w%201'
                if cmd == 'remove_db_grant':
                    query += '&connectionRef=pg&deptId=d1'
                want = 'HTTP status %s error (%d %s) for url (%s%s%s)' % (kind, status, phrase, self.svc.base_url,
                                                                        path, query)
                self.assertEqual(self.c.call(cmd, args), {'error': want})

    def test_a_refusal_with_a_nul_in_its_text_keeps_what_follows(self):
        got = self.c.call('set_department_parent', {**W, 'deptId': 'd1', 'parentId': None})
        self.assertEqual(got, {'error': 'a%sb' % R})

    def test_a_message_is_read_past_a_nul(self):
        # Straight on the channel, past the page script (which never posts a
        # NUL): before it, the text is a message the host would route.
        for name, text in [('a number', '123\\u0000'),
                           ('a command', '{"cmd":"rec_stop","args":{}}\\u0000{')]:
            with self.subTest(message=name):
                got = self.c.async_script("""const done = arguments[0];
                    window.webkit.messageHandlers.ornave.postMessage('%s')
                      .then((v) => done({ ok: v }), (e) => done({ error: e.message }))""" % text)
                self.assertEqual(got, {'error': 'invalid bridge message: not JSON text'})


if __name__ == '__main__':
    unittest.main()
