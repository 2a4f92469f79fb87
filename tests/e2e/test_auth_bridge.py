"""The sign-in and session commands from the page bridge of the real window,
against the standalone fake service (profile "auth"): password_login resolves
with a LoginResult, then the account and the worker token with its token."""

import json
import unittest

from signed_in import ServiceClientCase


class AuthBridgeTest(ServiceClientCase):
    profile = 'auth'

    def test_password_login_resolves_with_a_login_result(self):
        self.svc.forget_requests()
        got = self.c.call('password_login', {'email': 'kim@example.com', 'password': 'pw 1234'})
        self.assertEqual(got, {'ok': {'email': 'kim@example.com', 'jwt': 'jwt-kim', 'name': '김민지', 'orgId': 'ws-2',
                                      'wsName': 'Lighthouse'}})
        seen = self.svc.requests()
        self.assertEqual([(r['method'], r['target']) for r in seen],
                         [('POST', '/api/auth/password/login'), ('GET', '/api/me')])
        self.assertEqual(json.loads(seen[0]['body']), {'client': 'native', 'email': 'kim@example.com', 'password': 'pw 1234'})
        self.assertIn(['authorization', 'Bearer jwt-kim'], seen[1]['headers'])

    def test_refusals_reach_the_page_as_the_service_error(self):
        self.assertEqual(self.c.call('password_login', {'email': 'nobody@example.com', 'password': 'x'}),
                         {'error': 'no_account'})
        self.assertEqual(self.c.call('password_login', {'email': 'kim@example.com', 'password': 'wrong'}),
                         {'error': 'invalid_password'})

    def test_account_and_worker_token(self):
        account = self.c.call('get_account', {'jwt': 'jwt-kim'})['ok']
        self.assertEqual(account['activeWorkspaceId'], 'ws-2')
        self.assertEqual([w['role'] for w in account['workspaces']], ['member', 'owner'])
        self.assertEqual(self.c.call('get_worker_token', {'jwt': 'jwt-kim', 'orgId': 'ws-2'}), {'ok': 'wt-ws-2'})


if __name__ == '__main__':
    unittest.main()
