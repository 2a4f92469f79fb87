"""The organisation views in the real window, against the standalone fake
service (whose organisation changes as the page asks, profile org_live) and
its fake worker (which answers onboarding messages with scripted proposals).

The chart: signed in as the owner, the chart view shows the owner and the
two departments with their edge; a dragged department saves its place; a
detach gesture reaches the service; the member menu switches a member's
sub-department reading at the worker; a double-click opens the department
head's prompt read from the service.
After a switch to a workspace where the user is a member, the chart is
drawn again for that workspace without handles or arrange button, and agent
mode shows the gate instead of opening an onboarding socket.

Onboarding: in agent mode a message goes out on the onboarding socket, the
agent's reply streams in and its proposal shows as a card; confirming it
provisions the departments (the service sees the proposal) and the chart then
shows them; an edit proposal renames a department through apply-edits. Back
in chat mode the mention pop-up offers the renamed department, and the chat
message that mentions it is routed to it."""

import json
import unittest

from signed_in import SignedInCase, wait_until

PROPOSAL = {
    'industry': '베이커리',
    'departments': [
        {'tempId': 't1', 'name': '제빵', 'parentTempId': None, 'leadPrompt': '빵을 굽는다',
         'agents': [{'name': '반죽 담당', 'prompt': '반죽'}]},
        {'tempId': 't2', 'name': '판매', 'parentTempId': 't1', 'leadPrompt': '', 'agents': []},
    ],
}
EDITS = [{'op': 'rename', 'deptId': 'd2', 'deptName': '운영', 'newName': '물류'}]

SCENARIO = {
    'worker': {
        'reply': '**좋아요.** 조직을 제안해 드릴게요.',
        'onboarding': {
            '우리는 빵집이에요': [{'type': 'onboarding_proposal', 'proposal': PROPOSAL}],
            '운영 부서 이름을 바꿔 주세요': [{'type': 'onboarding_edit_proposal', 'edits': EDITS}],
        },
    },
}


class OrgViewsTest(SignedInCase):
    profiles = ('org_live',)
    scenario = SCENARIO

    def node_names(self):
        return self.q("return [...document.querySelectorAll('#deptview .dept-node .dept-node-name')]"
                      ".map(n => n.textContent)")

    def service_bodies(self, method, path):
        return [json.loads(r['body']) for r in self.svc.requests()
                if r['method'] == method and r['target'].split('?')[0] == path]

    def open_chart(self):
        self.click('#gridtoggle')
        wait_until(lambda: self.q("return document.querySelector('.shell').classList.contains('dept')"), what='chart mode')

    def test_chart_shows_departments_saves_a_drag_and_opens_a_prompt(self):
        self.sign_in()
        self.open_chart()
        wait_until(lambda: self.node_names() == ['Lighthouse', '영업', '운영'], what='departments on the chart')
        self.assertTrue(self.q("return !!document.querySelector('#deptview path[data-src=\"d1\"][data-tgt=\"d2\"]')"))
        self.assertEqual(self.q("return document.querySelectorAll('[data-dept=\"d1\"] .dept-agent-dot').length"), 3)
        # The owner sees the handles and the arrange button.
        self.assertTrue(self.q("return !!document.querySelector('#deptarrange') && "
                               "!!document.querySelector('[data-dept=\"d2\"] .dept-handle[data-handle=\"top\"]')"))
        self.shot('org-chart')

        # Drag 운영 by 60 px to the right: one save of its rounded place.
        self.svc.forget_requests()
        self.q("""
            const n = document.querySelector('[data-dept="d2"]');
            const r = n.getBoundingClientRect();
            const at = (type, dx) => n.dispatchEvent(new PointerEvent(type, {bubbles: true, cancelable: true,
                pointerId: 7, button: 0, clientX: r.left + 20 + dx, clientY: r.top + 20}));
            at('pointerdown', 0); at('pointermove', 10); at('pointermove', 60); at('pointerup', 60);""")
        saved = wait_until(lambda: self.service_bodies('POST', '/api/org/positions'), what='position save')
        self.assertEqual(len(saved), 1)
        self.assertEqual(saved[0]['nodeId'], 'd2')
        self.assertEqual(saved[0]['x'], round(saved[0]['x']))

        # From 운영's top handle to empty canvas: detached, its edge gone, the
        # service told. The release point is found by the window itself.
        self.q("""
            const h = document.querySelector('[data-dept="d2"] .dept-handle[data-handle="top"]');
            const r = h.getBoundingClientRect();
            const vp = document.getElementById('deptviewport').getBoundingClientRect();
            const at = (type, x, y) => h.dispatchEvent(new PointerEvent(type, {bubbles: true, cancelable: true,
                pointerId: 8, button: 0, clientX: x, clientY: y}));
            at('pointerdown', r.left + 5, r.top + 5);
            at('pointermove', vp.left + 30, vp.bottom - 30);
            at('pointerup', vp.left + 30, vp.bottom - 30);""")
        moved = wait_until(lambda: [r for r in self.svc.requests() if r['method'] == 'PATCH'], what='detach request')
        self.assertEqual(moved[0]['target'], '/api/org/departments/d2?ws=ws-2')
        self.assertEqual(json.loads(moved[0]['body']), {'parentId': '__detached__'})
        self.assertFalse(self.q("return !!document.querySelector('#deptview path[data-tgt=\"d2\"]')"))
        self.assertFalse(self.q("return !!document.querySelector('.dept-connect-ghost')"))

        # The member menu lets Kim read sub-departments: the worker is asked
        # with a worker token, the icon turns on and the toast says so.
        self.q("document.querySelector('[data-dept=\"d1\"] .dept-member').dispatchEvent("
               "new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 200, clientY: 200}))")
        wait_until(lambda: self.text('.dept-menu .dept-menu-item') == '하위 부서 열람 허용', what='member menu')
        self.click('.dept-menu .dept-menu-item')
        wait_until(lambda: self.text('.dept-toast.show') == 'Kim님에게 하위 부서 열람을 허용했어요', what='toast')
        asked = next(f['frame'] for f in self.svc.worker()['frames'] if f['frame'].get('type') == 'http')
        self.assertEqual(asked['body'], {'orgId': 'ws-2', 'deptId': 'd1', 'userId': 'u-kim', 'enabled': True})
        # A worker token, not the session's own.
        self.assertRegex(asked['authorization'], r'^Bearer .+')
        self.assertNotEqual(asked['authorization'], 'Bearer jwt-kim')
        self.assertEqual(self.q("return document.querySelector('[data-dept=\"d1\"] .dept-member').dataset.subtree"), '1')

        # A double-click opens the department head's prompt from the service.
        self.q("document.querySelector('[data-dept=\"d1\"] .dept-node-name')"
               ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))")
        wait_until(lambda: '영업 부서장 프롬프트' in (self.q("return document.body.textContent") or ''), what='prompt')
        self.assertIn('부서장 프롬프트', self.q("return document.body.textContent"))

    def test_a_member_after_a_switch_sees_a_read_only_chart_and_the_agent_gate(self):
        self.sign_in()
        self.open_chart()
        wait_until(lambda: '영업' in self.node_names(), what='chart as owner')
        self.assertTrue(self.q("return !!document.querySelector('.dept-handle')"))

        # Harbour (ws-1), where Kim is a member: the switch starts in chat mode.
        wait_until(lambda: self.q("return !!document.querySelector('#sbws .sb-ws-row[data-switch=\"ws-1\"]')"),
                   what='switcher row')
        self.click('#sbws .sb-ws-row[data-switch="ws-1"]')
        wait_until(lambda: self.text('#sbws .sb-ws-current .sb-ws-name') == 'Harbour', what='switched')
        self.assertFalse(self.q("return document.querySelector('.shell').classList.contains('dept')"))
        self.assertEqual(self.q("return localStorage.getItem('tw_org_pos_ws-2')"), None)

        self.open_chart()
        wait_until(lambda: self.node_names() == ['Harbour', '영업', '운영'], what='chart as member')
        self.assertFalse(self.q("return !!document.querySelector('.dept-handle, #deptarrange')"))
        got = [r['target'] for r in self.svc.requests() if r['target'].startswith('/api/org/departments?')]
        self.assertEqual(got[-1], '/api/org/departments?ws=ws-1')
        self.shot('org-chart-member')

        # Agent mode is gated: the composer is off and no onboarding socket opens.
        sockets = len(self.svc.worker()['tokens'])
        self.click('#gridtoggle')  # chart -> agent mode
        wait_until(lambda: self.q("return !document.getElementById('agentgate').hidden"), what='agent gate')
        self.assertTrue(self.q("return document.getElementById('inp').disabled"))
        self.assertEqual(len(self.svc.worker()['tokens']), sockets)

    def test_onboarding_proposals_change_the_chart_and_mentions_follow(self):
        self.sign_in()
        self.click('#depttoggle')  # chat -> agent mode
        wait_until(lambda: len(self.svc.worker()['tokens']) >= 2, what='onboarding socket')

        self.send_chat('우리는 빵집이에요')
        wait_until(lambda: self.q("return !document.getElementById('agentproposal').hidden"), what='proposal card')
        frames = [f['frame'] for f in self.svc.worker()['frames'] if f['frame'].get('type') == 'chat']
        self.assertEqual(frames[-1]['deptId'], '__onboarding__')
        self.assertRegex(frames[-1]['conversationId'], r'^ob-[0-9a-z]{8}$')
        self.assertEqual(self.text('#agentmsgs .ob-msg-assistant strong'), '좋아요.')
        self.assertEqual(self.text('#agentproposal .ob-proposal-industry'), '업종: 베이커리')
        self.assertEqual(self.q("return [...document.querySelectorAll('#agentproposal .ob-dept')]"
                                ".map(r => [r.querySelector('.ob-dept-name').textContent, r.style.paddingLeft])"),
                         [['제빵', '0px'], ['판매', '16px']])
        self.shot('onboarding-proposal')

        self.click('#agentproposal .ob-btn-confirm')
        wait_until(lambda: self.q("return document.getElementById('agentproposal').hidden"), what='card cleared')
        provisioned = self.service_bodies('POST', '/api/org/provision')
        self.assertEqual([d['name'] for d in provisioned[0]['departments']], ['제빵', '판매'])
        wait_until(lambda: any(f['frame'].get('type') == 'resync' for f in self.svc.worker()['frames']), what='resync')

        self.open_chart()
        wait_until(lambda: self.node_names() == ['Lighthouse', '영업', '운영', '제빵', '판매'], what='new departments')

        # An edit proposal, applied from the agent view, renames 운영.
        self.click('#gridtoggle')  # chart -> agent mode
        self.send_chat('운영 부서 이름을 바꿔 주세요')
        wait_until(lambda: self.q("return !document.getElementById('agenteditproposal').hidden"), what='edit card')
        self.assertEqual(self.text('#agenteditproposal .ob-edit-name'), '운영 → 물류')
        self.click('#agenteditproposal .ob-btn-confirm')
        wait_until(lambda: self.service_bodies('POST', '/api/org/apply-edits'), what='apply-edits')
        self.assertEqual(self.service_bodies('POST', '/api/org/apply-edits')[0], {'edits': EDITS})
        self.open_chart()
        wait_until(lambda: '물류' in self.node_names(), what='renamed department')

        # Chat mode: "@물" offers 물류; Enter takes it and the message is routed there.
        self.click('#depttoggle')
        wait_until(lambda: not self.q("return document.querySelector('.shell').classList.contains('dept')"), what='chat')
        self.q("const i = document.getElementById('inp'); i.focus(); i.value = '@물'; i.setSelectionRange(2, 2);"
               "i.dispatchEvent(new Event('input', {bubbles: true}))")
        wait_until(lambda: self.q("return [...document.querySelectorAll('#mentionpop .mention-text')]"
                                  ".map(e => e.textContent).join()") == '물류', what='mention pop-up')
        self.shot('mention-pop')
        self.q("document.getElementById('inp').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}))")
        self.assertEqual(self.q("return document.getElementById('inp').value"), '@물류 ')
        self.assertTrue(self.q("return document.getElementById('mentionpop').hidden"))
        self.send_chat('@물류 재고를 알려 주세요')
        chat = wait_until(lambda: next((f['frame'] for f in self.svc.worker()['frames']
                                        if f['frame'].get('type') == 'chat' and '재고' in f['frame'].get('text', '')), None),
                          what='routed chat')
        self.assertEqual(chat['deptId'], 'd2')


if __name__ == '__main__':
    unittest.main()
