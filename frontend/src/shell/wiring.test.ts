// The features join the shell only through its events and answers, each on
// the scope its install is given: the order of the installs must not change
// what the page does, and disposing the scope must leave the page as if
// nothing had been installed.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { trackListeners } from '../core/listenerLedger';
import { FakeSocket, workspaceAnswers } from './testing';
import { click, mainSocket, sentFrames, signIn } from '../panels/account/fixture';

import { testHost as host } from '../core/__mocks__/bridge';
vi.mock('../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);
const fetched: string[] = [];
vi.stubGlobal(
  'fetch',
  vi.fn(async (url: string) => {
    fetched.push(String(url).replace(/\?.*$/, ''));
    return { ok: true, status: 200, json: async () => ({}), text: async () => '{}' };
  }),
);

// Started before any module loads: a listener a module adds on its own shows.
const ledger = trackListeners();
const { featureInstalls } = await import('./wiring');
const { Scope } = await import('../core/lifecycle');
const { endListenerCounts, endSessionScope, pageScope } = await import('./scopes');
const { renderMainLayout, setViewMode } = await import('./layout');
const { page } = await import('./state');
const { detachMainSocket, socketEvents } = await import('./socket');
const events = await import('./events');
const { chatViewAnswers, chatViewEvents } = await import('../conversations/chatView');
const { chartConnectors } = await import('../org/orgChart');
const { onboardingBusy } = await import('../panels/update/autoUpdate');
const { settingsEvents } = await import('../panels/account/settings');
const { connectorLinks } = await import('../connectors/connectorData');
const { configureServiceAccess } = await import('../core/serviceAccess');
const { conversationChanged } = await import('../dm/dmState');

configureServiceAccess({ getJwt: () => page.jwt, getWorkspaceId: () => page.orgId });

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

// What the user can see after each step.
const PROBES = ['.notif-backdrop', '.acct-backdrop', '#recpanel', '.dept-node', '.dept-conn-chip', '#connfab:not([hidden])', '.dm-shell'];

/** The same walk through the page every time: bell, account, recorder, the
 *  chart with its connector chips, a zoom, a message with a mention, the
 *  direct messages, then a sign-out. Gives what was seen, asked and sent. */
async function walkThrough(): Promise<unknown> {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  detachMainSocket();
  FakeSocket.all = [];
  fetched.length = 0;
  signIn();
  host.calls = [];
  host.failures = {};
  host.answers = workspaceAnswers({
    save_position: {},
    get_db_grants: { grants: [{ connectionRef: 'r1', deptId: 'd1', connectorKey: 'erp' }] },
    connector_activation_requests: { status: 200, body: {} },
  });
  const seen: unknown[] = [];
  const look = (step: string) =>
    seen.push([step, page.viewMode, PROBES.filter((p) => document.querySelector(p)), document.getElementById('notifbadge')?.hidden]);

  renderMainLayout();
  await flush();
  look('drawn');
  click('#notifbell');
  look('bell');
  click('.sb-account');
  look('account');
  click('#recbtn');
  look('recorder');
  setViewMode('dept');
  await flush();
  renderMainLayout();
  await flush();
  look('chart');
  const canvas = document.querySelector<HTMLElement>('#deptview .dept-canvas');
  const before = canvas?.style.transform;
  click('#zoomin');
  seen.push(['zoomed', canvas?.style.transform !== before]);
  setViewMode('chat');
  const ws = mainSocket(true);
  const inp = document.getElementById('inp') as HTMLTextAreaElement;
  inp.value = '@Sales hello';
  inp.dispatchEvent(new Event('input', { bubbles: true }));
  click('#send');
  seen.push(
    sentFrames(ws).map(({ type, text, deptId }) => ({ type, text, deptId })),
    inp.value,
  );
  click('#dmbtn');
  await flush();
  look('dm');
  endSessionScope();
  look('signed out');
  seen.push([...new Set(host.commands())].sort(), [...new Set(fetched)].sort());
  return seen;
}

// Everything the features can register with: how many listen, who answers.
function registrations(): Record<string, number | boolean> {
  const out: Record<string, number | boolean> = {};
  const ends = endListenerCounts();
  const groups = {
    ...events,
    socketEvents,
    chatViewAnswers,
    chatViewEvents,
    chartConnectors,
    settingsEvents,
    connectorLinks,
    onboardingBusy: { onboardingBusy },
    dm: { conversationChanged },
    ends: { workspace: { listenerCount: ends.workspace }, session: { listenerCount: ends.session } },
  };
  for (const [group, members] of Object.entries(groups)) {
    if (typeof members !== 'object' || members === null) continue;
    for (const [name, m] of Object.entries(members as Record<string, unknown>)) {
      if (m && typeof m === 'object' && 'listenerCount' in m) out[`${group}.${name}`] = (m as { listenerCount: number }).listenerCount;
      if (m && typeof m === 'object' && 'provided' in m) out[`${group}.${name}`] = (m as { provided: boolean }).provided;
    }
  }
  for (const line of ledger.live()) out[line] = (Number(out[line]) || 0) + 1;
  return out;
}

function install(order: 'forward' | 'reverse'): InstanceType<typeof Scope> {
  const scope = pageScope.child();
  const list = order === 'forward' ? featureInstalls : [...featureInstalls].reverse();
  for (const install of list) install(scope);
  return scope;
}

describe('the features on the page', () => {
  let bare: unknown;
  let untouched: Record<string, number | boolean>;
  beforeAll(async () => {
    untouched = registrations();
    bare = await walkThrough();
  });

  // Wiring a module once made on its own at load had no owner to take it out.
  it('the DM view, the update policy and the file viewer wire nothing before their install', () => {
    const owned = ['dm.conversationChanged', 'socketEvents.appUpdate', 'layoutEvents.afterLayout', 'document click'];
    const at = (r: Record<string, number | boolean>) => owned.map((k) => [k, r[k] ?? 0]);
    expect(at(untouched)).toEqual(owned.map((k) => [k, 0]));
    const scope = install('forward');
    const installed = registrations();
    scope.dispose();
    expect(at(installed).filter(([, n]) => n === 0)).toEqual([['document click', 0]]); // wired at the app's start
  });

  it('behave the same whichever order they were installed in', async () => {
    const walks: unknown[] = [];
    for (const order of ['forward', 'reverse'] as const) {
      const scope = install(order);
      walks.push(await walkThrough());
      scope.dispose();
    }
    expect(walks[1]).toEqual(walks[0]);
    // The walk shows the features at work: panels, chips, a routed mention.
    expect(walks[0]).not.toEqual(bare);
    expect(JSON.stringify(walks[0])).toContain('"deptId":"d1"');
  });

  it('disposing the scope of their installs leaves no listener, no answer and nothing that acts', async () => {
    const scope = install('forward');
    expect(registrations()).not.toEqual(untouched);
    expect(scope.counts().listeners).toBeGreaterThan(0);
    scope.dispose();
    expect(registrations()).toEqual(untouched);
    expect(await walkThrough()).toEqual(bare);
  });
});
