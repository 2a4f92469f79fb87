import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost, FakeSocket, tokenFor } from '../shell/testing';

const host = new FakeHost();
vi.mock('../core/bridge', () => ({
  invokeCommand: (c: string, a?: Record<string, unknown>) => host.invoke(c, a),
  invokeHostFacility: () => Promise.reject('no host'),
  hostValue: () => undefined,
}));
vi.stubGlobal('WebSocket', FakeSocket);

(await import('../conversations/install')).installChat();
const { installOrg } = await import('./install');
const { renderMainLayout, setViewMode } = await import('../shell/layout');
const { layoutEvents } = await import('../shell/events');
const { page, resetPageState } = await import('../shell/state');
const { endWorkspaceScope } = await import('../shell/scopes');
const { currentOnboardingSession } = await import('./agentView');
const { isUserBusy } = await import('../panels/update/autoUpdate');
const { org } = await import('./orgState');

const flush = () => new Promise((r) => setTimeout(r, 0));

async function agentMode(): Promise<FakeSocket> {
  setViewMode('agent');
  await flush();
  const ws = FakeSocket.last();
  ws.open();
  return ws;
}

installOrg();

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  resetPageState();
  endWorkspaceScope();
  FakeSocket.all = [];
  Object.assign(page, { orgId: 'ws-1', jwt: 'jwt', wsName: 'Acme', workspaces: [{ id: 'ws-1', name: 'Acme', role: 'owner' }] });
  host.calls = [];
  host.failures = {};
  host.answers = {
    get_worker_token: tokenFor('u1'),
    get_my_dept_ids: [],
    get_departments: { departments: [] },
    get_positions: {},
    save_position: {},
  };
  renderMainLayout();
});

describe('the onboarding session in the page', () => {
  it('chat mode closes the socket but keeps the conversation; the web tabs forget it', async () => {
    const ws = await agentMode();
    const first = currentOnboardingSession()!;
    const convo = first.getConversationId();
    setViewMode('chat');
    expect(ws.readyState).toBe(FakeSocket.CLOSED);
    await agentMode();
    expect(currentOnboardingSession()).toBe(first);
    expect(first.getConversationId()).toBe(convo);

    // What the web tabs and the direct messages do from agent mode.
    layoutEvents.closeOnboarding.fire();
    expect(currentOnboardingSession()).toBeNull();
    await agentMode();
    expect(currentOnboardingSession()!.getConversationId()).not.toBe(convo);
  });

  it('tells the update policy while the agent streams a reply', async () => {
    const ws = await agentMode();
    const id = currentOnboardingSession()!.getConversationId();
    expect(isUserBusy()).toBe(false);
    ws.receive({ type: 'chat_chunk', conversationId: id, streamId: 's', delta: 'Hi' });
    expect(isUserBusy()).toBe(true);
    expect(document.querySelector('#agentmsgs .ob-msg-assistant')!.textContent).toBe('Hi');
    ws.receive({ type: 'chat_chunk', conversationId: id, streamId: 's', done: true });
    expect(isUserBusy()).toBe(false);
  });

  it('a member sees the gate and gets no session', async () => {
    page.workspaces = [{ id: 'ws-1', name: 'Acme', role: 'member' }];
    setViewMode('agent');
    await flush();
    expect(currentOnboardingSession()).toBeNull();
    expect(FakeSocket.all).toHaveLength(0);
  });
});

describe('resets', () => {
  it('a workspace switch forgets the departments, the session and every stored position', async () => {
    await agentMode();
    org.departments = [{ id: 'a', name: 'A', parentId: null, agents: [], members: [] }];
    localStorage.setItem('tw_org_pos_ws-1', '{}');
    localStorage.setItem('tw_org_pos_ws-9', '{}');
    endWorkspaceScope();
    expect([currentOnboardingSession(), org.departments, localStorage.length]).toEqual([null, [], 0]);
  });
});

describe('the chart mode', () => {
  it('draws the departments when the chart opens and fills the icons', async () => {
    host.answers.get_departments = { departments: [{ id: 'a', name: 'Sales' }] };
    setViewMode('dept');
    await flush();
    await flush();
    expect(document.querySelector('#deptview [data-dept="a"] .dept-node-name')!.textContent).toBe('Sales');
    expect(document.querySelector('#gridtoggle svg')).not.toBeNull();
    // The connector button shows the plug, not a "+" that reads as "add".
    const fab = document.getElementById('connfab')!;
    expect([!!fab.querySelector('svg rect'), fab.textContent]).toEqual([true, '']);
    layoutEvents.chartArrange.fire();
    expect(host.calls.filter((c) => c.cmd === 'save_position')).toHaveLength(2);
  });

  it('coming back to an unchanged chart wires its controls again', async () => {
    host.answers.get_departments = { departments: [{ id: 'a', name: 'Sales' }] };
    setViewMode('dept');
    await flush();
    await flush();
    setViewMode('chat');
    setViewMode('dept');
    await flush();
    await flush();
    const canvas = () => document.querySelector<HTMLElement>('#deptview .dept-canvas')!;
    const before = canvas().style.transform;
    layoutEvents.chartZoom.fire('in');
    expect(canvas().style.transform).not.toBe(before);
  });
});
