// When the panel closes, another thread opens, the workspace is switched or
// the user signs out, nothing of what ended may run on: its scope owns
// nothing, no list refresh or thread poll goes out, the visibility listener
// does not answer, the reads in flight are cancelled and their answers,
// arriving late, leave the screen as it is.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket, tokenFor } from '../shell/testing';

import { testHost as host } from '../core/__mocks__/bridge';
vi.mock('../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);

const { configureServiceAccess } = await import('../core/serviceAccess');
const { signOut, switchWorkspace } = await import('../shell/session');
const { page, resetPageState } = await import('../shell/state');
const { detachMainSocket } = await import('../shell/socket');
const { installDm } = await import('./install');
const { closeDmPanel, openDmPanel, resetDm } = await import('./dmPanel');
const { openThread } = await import('./conversation');
const { panelScope, threadScope } = await import('./dmScopes');
const { dm } = await import('./dmState');
const { FakeDmService, deferred } = await import('./dmTesting');
type Answer = import('./dmTesting').Answer;
type SentRequest = import('./dmTesting').SentRequest;

configureServiceAccess({ getJwt: () => page.jwt, getWorkspaceId: () => page.orgId });
installDm();

const LATE_THREADS = { json: { threads: [{ id: 'late', kind: 'direct', peerName: 'Late', unread: 5 }] } };
const LATE_PAGE = { json: { messages: [{ id: 'late-1', body: 'too late', at: '2026-01-05 10:00:00' }] } };

let svc: InstanceType<typeof FakeDmService>;
let app: HTMLElement;
// While held, list refreshes and polls of thread a wait for the test.
let hold = false;
let heldLists: ((a: Answer) => void)[];
let heldPolls: ((a: Answer) => void)[];

function held(into: ((a: Answer) => void)[], now: Answer): Answer | Promise<Answer> {
  if (!hold) return now;
  const d = deferred<Answer>();
  into.push(d.resolve);
  return d.promise;
}

beforeEach(() => {
  vi.useFakeTimers();
  detachMainSocket();
  resetPageState();
  resetDm();
  localStorage.clear();
  FakeSocket.all = [];
  hold = false;
  heldLists = [];
  heldPolls = [];
  document.body.innerHTML = '<div id="app"></div>';
  app = document.getElementById('app')!;
  page.jwt = 'jwt-1';
  page.orgId = 'org1';
  page.workspaces = [
    { id: 'org1', name: 'Acme', role: 'owner' },
    { id: 'org2', name: 'Beta', role: 'member' },
  ] as typeof page.workspaces;
  host.calls = [];
  host.failures = {};
  host.answers = { session_secret_delete: null, get_worker_token: tokenFor('u-2') };
  svc = new FakeDmService();
  vi.stubGlobal('fetch', svc.fetch);
  svc.routes['GET /api/dm/block'] = { json: { blocked: [] } };
  svc.routes['GET /api/dm/unread'] = { json: { unread: 0 } };
  svc.routes['GET /api/dm/threads'] = () =>
    held(heldLists, {
      json: {
        threads: [
          { id: 'a', kind: 'direct', peerName: 'Ann', unread: 0 },
          { id: 'b', kind: 'direct', peerName: 'Bo', unread: 0 },
        ],
      },
    });
  svc.routes['GET /api/dm/messages'] = (req) => {
    const thread = req.params.get('thread');
    const now = { json: { messages: [{ id: thread + '-1', body: 'hi from ' + thread, at: '2026-01-05 09:00:00' }] } };
    return thread === 'a' ? held(heldPolls, now) : now;
  };
});
afterEach(() => {
  closeDmPanel();
  vi.useRealTimers();
});

const flush = () => vi.advanceTimersByTimeAsync(0);
const lists = (sent: SentRequest[]) => sent.filter((s) => s.path === '/api/dm/threads');
const pollsOf = (sent: SentRequest[], thread: string) =>
  sent.filter((s) => s.path === '/api/dm/messages' && s.params.get('thread') === thread);
const visible = () => document.dispatchEvent(new Event('visibilitychange'));

describe('what the area leaves running once a scope of it ended', () => {
  // The panel stays open after a thread switch: its list refresh and
  // visibility listener go on, only thread a's part ends.
  it.each([
    ['closing the panel', 'panel', false, () => closeDmPanel()],
    ['switching the thread', 'thread', true, () => openThread('b')],
    ['a workspace switch', 'panel', false, () => switchWorkspace('org2')],
    ['signing out', 'panel', false, () => signOut()],
  ] as const)('after %s', async (_what, which, panelGoesOn, end) => {
    openDmPanel(app);
    openThread('a');
    await flush();
    expect(app.querySelector('#dmmsgs')?.textContent).toContain('hi from a');
    const panel = panelScope();
    expect(panel.counts()).toMatchObject({ timers: 2, listeners: 1 }); // list refresh, thread poll, visibility

    // The page comes back into view: a list refresh and a poll of a go out
    // and are still waiting when the scope ends.
    hold = true;
    visible();
    await flush();
    expect([heldLists.length, heldPolls.length]).toEqual([1, 1]);
    const inFlight = [...lists(svc.sent).slice(-1), ...pollsOf(svc.sent, 'a').slice(-1)];
    const ended = which === 'panel' ? panel : threadScope();

    await end();
    await flush();

    expect(ended.signal.aborted).toBe(true);
    expect(ended.ownedCount()).toBe(0);
    expect(inFlight.map((r) => r.signal?.aborted)).toEqual([true, true]);

    // The answers arrive late and change nothing on screen.
    const screen = app.innerHTML;
    const threads = dm.threads;
    heldLists.forEach((r) => r(LATE_THREADS));
    heldPolls.forEach((r) => r(LATE_PAGE));
    await flush();
    expect(app.innerHTML).toBe(screen);
    expect(dm.threads).toBe(threads);
    expect(app.textContent).not.toContain('too late');

    // Neither thread a's poll nor, once the panel ended, its list refresh or
    // its visibility listener runs any more.
    hold = false;
    const before = svc.sent.length;
    await vi.advanceTimersByTimeAsync(120_000);
    visible();
    await flush();
    const after = svc.sent.slice(before);
    expect(pollsOf(after, 'a')).toHaveLength(0);
    if (panelGoesOn) {
      // One timer each, plus the listener's one: every 45 s the list, every
      // 12 s thread b.
      expect([lists(after).length, pollsOf(after, 'b').length]).toEqual([2 + 1, 10 + 1]);
      expect(panel.counts()).toMatchObject({ timers: 2, listeners: 1 });
    } else {
      expect(after.filter((s) => s.path.startsWith('/api/dm/'))).toEqual([]);
    }
  });
});
