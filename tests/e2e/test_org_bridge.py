"""The organisation, workspace, grant and connector commands from the page
bridge of the real window, against the standalone fake service (profile
"org"): one call each, what it resolved with and what reached the service."""

import unittest

from signed_in import ServiceClientCase


W = {'jwt': 'tok', 'orgId': 'w 1'}

# command, arguments, what the call resolves with, (method, target) the service saw
CALLS = [
    ('get_my_dept_ids', W, ['d1'], ('GET', '/api/me?ws=w+1')),
    ('get_departments', W,
     {'departments': [{'agents': [], 'id': 'd1', 'members': [], 'name': '영업', 'parentId': None}]},
     ('GET', '/api/org/departments?ws=w%201')),
    ('get_department_detail', {**W, 'deptId': 'd1'}, {'agentPrompt': '', 'id': 'd1', 'name': '영업'},
     ('GET', '/api/org/departments/d1?ws=w%201')),
    ('set_department_parent', {**W, 'deptId': 'd1', 'parentId': None}, {'ok': True},
     ('PATCH', '/api/org/departments/d1?ws=w%201')),
    ('create_workspace', {'jwt': 'tok', 'name': '새 회사'}, 'ws-new', ('POST', '/api/workspaces')),
    ('get_positions', W, {'positions': {'d1': {'x': 120.0, 'y': -45.5}}}, ('GET', '/api/org/positions?ws=w%201')),
    ('save_position', {**W, 'nodeId': 'd1', 'x': 120, 'y': -45.5}, {'ok': True},
     ('POST', '/api/org/positions?ws=w%201')),
    ('provision_org', {**W, 'proposal': {'industry': 'retail', 'departments': []}},
     {'agentsCreated': 1, 'created': 1, 'industry': 'retail', 'ok': True, 'skipped': 0},
     ('POST', '/api/org/provision?ws=w%201')),
    ('apply_org_edits', {**W, 'edits': []}, {'ok': True}, ('POST', '/api/org/apply-edits?ws=w%201')),
    ('get_db_grants', W, {'grants': [{'connectionRef': 'pg main', 'connectorKey': 'pg', 'deptId': 'd1'}]},
     ('GET', '/api/db-grants?orgId=w%201')),
    ('place_db_grant', {**W, 'connectionRef': 'pg main', 'deptId': ''}, {'ok': True},
     ('POST', '/api/db-grants?orgId=w%201')),
    ('remove_db_grant', {**W, 'connectionRef': 'pg main', 'deptId': ''}, {'ok': True},
     ('DELETE', '/api/db-grants?orgId=w%201&connectionRef=pg%20main&deptId=')),
    ('get_connector_catalog', W, {'connectors': [{'key': 'pg', 'label': 'PostgreSQL', 'status': 'ga'}]},
     ('GET', '/api/connector-catalog?orgId=w%201')),
    ('get_connections', W, {'connections': [{'connectionRef': 'pg main', 'connectorKey': 'pg', 'status': 'ok'}]},
     ('GET', '/api/connections?orgId=w%201')),
    ('connector_credential_session', {**W, 'body': {'connectorId': 'pg', 'deviceId': 'pc'}},
     {'body': {'launcherNonce': 'n', 'requestId': 'r1'}, 'status': 200},
     ('POST', '/api/connector/credential/session?orgId=w%201')),
    ('connector_credential_deliver', {**W, 'body': {'requestId': 'r1'}},
     {'body': {'connectionTest': 'pass'}, 'status': 200}, ('POST', '/api/connector/credential/deliver?orgId=w%201')),
    ('connector_discover', {**W, 'body': None}, {'body': {'candidates': []}, 'status': 200},
     ('POST', '/api/connector/discover?orgId=w%201')),
    ('connector_setup_chat', {**W, 'body': {'messages': []}},
     {'body': {'actions': [], 'reply': '안녕하세요'}, 'status': 200}, ('POST', '/api/connector/setup-chat?orgId=w%201')),
    ('connector_introspect', {**W, 'body': {}}, {'body': {'companyCodes': [], 'databases': []}, 'status': 200},
     ('POST', '/api/connector/introspect?orgId=w%201')),
    ('connector_launcher_status', {**W, 'connectorId': 'pg', 'activationRequestId': 'a1'},
     {'body': {'devices': []}, 'status': 200},
     ('GET', '/api/connector/launcher-status?orgId=w%201&connectorId=pg&activationRequestId=a1')),
    ('connector_activation_delegate', {**W, 'body': {'assigneeUserId': 'u2', 'connectorId': 'pg'}},
     {'body': {'ok': True, 'requestId': 'a1'}, 'status': 200},
     ('POST', '/api/connector/activation/delegate?orgId=w%201')),
    ('connector_activation_requests', W, {'body': {'requests': []}, 'status': 200},
     ('GET', '/api/connector/activation/requests?orgId=w%201')),
    ('connector_activation_members', W, {'body': {'members': []}, 'status': 200},
     ('GET', '/api/connector/activation/members?orgId=w%201')),
]


class OrgBridgeTest(ServiceClientCase):
    profile = 'org'

    def test_every_command_is_reachable_from_the_page(self):
        self.assertEqual(len(CALLS), 23)
        for cmd, args, want, (method, target) in CALLS:
            with self.subTest(cmd=cmd):
                self.svc.forget_requests()
                self.assertEqual(self.c.call(cmd, args), {'ok': want})
                seen = [(r['method'], r['target']) for r in self.svc.requests()]
                self.assertEqual(seen, [(method, target)])

    def test_bodies_reach_the_service_as_compact_json_with_sorted_keys(self):
        self.svc.forget_requests()
        self.c.call('provision_org', {**W, 'proposal': {'z': 1, 'a': {'y': 2, 'b': None}}})
        self.c.call('connector_discover', {**W, 'body': None})
        self.c.call('save_position', {**W, 'nodeId': 'n', 'x': 120, 'y': 3})
        bodies = [r['body'] for r in self.svc.requests()]
        self.assertEqual(bodies, ['{"a":{"b":null,"y":2},"z":1}', 'null', '{"nodeId":"n","x":120.0,"y":3.0}'])

    def test_failures_reach_the_page_as_their_text(self):
        self.assertEqual(self.c.call('get_department_detail', {**W, 'deptId': 'nope'}),
                         {'error': 'HTTP status client error (404 Not Found) for url (%s/api/org/departments/nope?ws=w%%201)'
                                   % self.svc.base_url})
        self.assertEqual(self.c.call('connector_discover', {**W}),
                         {'error': 'invalid args `body` for command `connector_discover`: missing required key body'})
        self.assertEqual(self.c.call('set_department_parent', {**W, 'deptId': 'nope'}), {'error': 'request_failed'})


if __name__ == '__main__':
    unittest.main()
