// After a sign-out and after a workspace switch nothing of the scope that
// ended may run: no timer fires, no socket stays open, no listener answers
// and no late answer reaches the screen. The scopes count what they own; the
// ended ones must own nothing.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket, tokenFor } from './testing';

import { testHost as host } from '../core/__mocks__/bridge';
vi.mock('../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);

(await import('./login')).installLogin((await import('./scopes')).pageScope);
const { startApp, signOut, switchWorkspace } = await import('./session');
const { page, resetPageState } = await import('./state');
const socket = await import('./socket');
const { renderDmBadge } = await import('./layout');
const { sessionScope, workspaceScope } = await import('./scopes');

const WORKSPACES = [
  { id: 'org1', name: 'Acme', role: 'owner' },
  { id: 'org2', name: 'Beta', role: 'member' },
];

// Each unread poll waits until the test answers it.
let unreadAnswers: ((n: number) => void)[] = [];
socket.provideDmUnread(() => new Promise<number>((r) => unreadAnswers.push(r)));
socket.socketEvents.dmUnreadChanged.event(renderDmBadge);

async function signedInWithOpenSocket(): Promise<FakeSocket> {
  localStorage.setItem('tw_org', 'org1');
  await startApp();
  const ws = FakeSocket.last();
  ws.open();
  return ws;
}

const openSockets = () => FakeSocket.all.filter((w) => w.readyState !== FakeSocket.CLOSED);
const shiftTab = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, cancelable: true }));

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  FakeSocket.all = [];
  unreadAnswers = [];
  socket.detachMainSocket();
  resetPageState();
  host.calls = [];
  host.failures = {};
  host.answers = {
    'app|version': '0.2.0',
    session_secret_get: 'session-jwt',
    session_secret_delete: null,
    get_worker_token: (a: Record<string, unknown>) => tokenFor('u-' + String(a.orgId)),
    get_account: { email: 'a@x.io', name: 'Ann', activeWorkspaceId: 'org1', workspaces: WORKSPACES },
  };
});
afterEach(() => vi.useRealTimers());

describe('what an ended scope leaves running', () => {
  it.each([
    ['sign-out', () => signOut()],
    ['a workspace switch', () => switchWorkspace('org2')],
  ])('after %s: no ping, poll or reconnection, no open socket, no key listener, no late unread count', async (what, end) => {
    const first = await signedInWithOpenSocket();
    const oldSession = sessionScope();
    const oldWorkspace = workspaceScope();
    expect(oldWorkspace.counts()).toMatchObject({ timers: 2, sockets: 1 }); // keep-alive, unread poll
    expect(oldSession.counts().listeners).toBe(1); // the layout's Shift+Tab
    expect(unreadAnswers).toHaveLength(1);

    await end();
    await vi.advanceTimersByTimeAsync(0);

    expect(oldWorkspace.ownedCount()).toBe(0);
    expect(oldWorkspace.signal.aborted).toBe(true);
    expect(first.readyState).toBe(FakeSocket.CLOSED);
    if (what === 'sign-out') {
      expect(oldSession.ownedCount()).toBe(0);
      expect(openSockets()).toHaveLength(0);
      expect(sessionScope().ownedCount()).toBe(1); // the fresh workspace, empty
      expect(workspaceScope().ownedCount()).toBe(0);
    } else {
      expect(openSockets()).toEqual([FakeSocket.last()]);
      expect(FakeSocket.last()).not.toBe(first);
    }

    // The poll answered late: the old workspace's count does not show.
    unreadAnswers[0](42);
    await vi.advanceTimersByTimeAsync(0);
    expect(page.dmUnreadCount).toBe(0);
    expect(document.getElementById('dmbadge')?.textContent ?? '').toBe('');

    // Neither the old socket's keep-alive nor its unread poll nor a
    // reconnection runs any more.
    const tokens = host.commands().filter((c) => c === 'get_worker_token').length;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(first.sent.filter((s) => s === socket.PING_TEXT)).toHaveLength(0);
    expect(unreadAnswers).toHaveLength(1);
    expect(host.commands().filter((c) => c === 'get_worker_token').length).toBe(tokens);

    if (what === 'sign-out') {
      const mode = page.viewMode;
      expect(shiftTab()).toBe(true); // not taken: no listener prevented it
      expect(page.viewMode).toBe(mode);
    }
  });

  it('a dropped socket waiting to reconnect does not reconnect after sign-out, and its token does not connect', async () => {
    const first = await signedInWithOpenSocket();
    let answer: (t: string) => void = () => {};
    host.answers.get_worker_token = () => new Promise((r) => (answer = r));
    first.close();
    expect(workspaceScope().counts().timers).toBe(2); // the unread poll and the reconnection
    await vi.advanceTimersByTimeAsync(2_000);
    const signingOut = signOut();
    answer(tokenFor('u-late'));
    await signingOut;
    await vi.advanceTimersByTimeAsync(5_000);
    expect(FakeSocket.all).toEqual([first]);
    expect(document.querySelector('#app .login')).not.toBeNull();
    expect(sessionScope().ownedCount()).toBe(1);
  });

  it('a second connection replaces the first: one socket open, one keep-alive', async () => {
    const first = await signedInWithOpenSocket();
    socket.connectMainSocket(tokenFor('u2'), true);
    FakeSocket.last().open();
    expect(first.readyState).toBe(FakeSocket.CLOSED);
    expect(openSockets()).toEqual([FakeSocket.last()]);
    expect(workspaceScope().counts()).toMatchObject({ sockets: 1, timers: 2 });
  });

  it("the composer's blur check belongs to the session: a sign-out right after a blur cancels it", async () => {
    await signedInWithOpenSocket();
    const session = sessionScope();
    const before = session.counts().timers;
    document.getElementById('inp')!.dispatchEvent(new FocusEvent('blur'));
    expect(session.counts().timers).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(120);
    expect(session.counts().timers).toBe(before); // fired and let go
    document.getElementById('inp')!.dispatchEvent(new FocusEvent('blur'));
    await signOut();
    expect(session.ownedCount()).toBe(0);
  });
});
