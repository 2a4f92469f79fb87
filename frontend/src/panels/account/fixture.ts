// Shared set-up of the account-area tests: a signed-in page with the main
// window drawn, a host that answers the session's commands, the service's
// one-time-token endpoint, and an open (or closed) main socket.
//
// Each test file still mocks '../../core/bridge' with the FakeHost it passes in
// (vi.mock must stay in the test file itself).

import { vi } from 'vitest';
import { FakeHost, FakeSocket, tokenFor } from '../../shell/testing';
import { adoptMainSocket } from '../../shell/socket';
import { page, resetPageState, type WorkspaceRecord } from '../../shell/state';

export const WORKSPACES: WorkspaceRecord[] = [
  { id: 'ws-a', name: 'Acme', role: 'owner' },
  { id: 'ws-b', name: 'Beta 의 회사', role: 'member', department: '영업부' },
  { id: 'ws-c', name: 'Cove', role: 'admin' },
];

export function standardAnswers(host: FakeHost): void {
  host.calls = [];
  host.failures = {};
  host.answers = {
    get_worker_token: (a: Record<string, unknown>) => tokenFor('u-' + String(a.orgId)),
    get_account: { email: 'ann@x.io', name: 'Ann', workspaces: WORKSPACES },
    open_external: null,
    session_secret_delete: null,
  };
}

/** The service's `/api/auth/ott`: answers `ott` (or the status given) and records each request. */
export function stubOtt(ott: string | null = 'ott-1', status = 200) {
  const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) => ({
    status,
    json: async () => (ott === null ? {} : { ott }),
  }));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

export function signIn(orgId = 'ws-a', workspaces: WorkspaceRecord[] = WORKSPACES): void {
  resetPageState();
  page.jwt = 'jwt-1';
  page.orgId = orgId;
  page.wsName = 'Acme';
  page.user = { name: 'Ann', email: 'ann@x.io' };
  page.workspaces = workspaces.map((w) => ({ ...w }));
}

/** Puts a main socket in place, open or not; returns it for its sent frames. */
export function mainSocket(open: boolean): FakeSocket {
  const s = new FakeSocket('wss://worker.test/ws/v2');
  if (open) s.readyState = FakeSocket.OPEN;
  adoptMainSocket(s as unknown as WebSocket);
  return s;
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

export function sentFrames(s: FakeSocket): Record<string, unknown>[] {
  return s.sent.map((x) => JSON.parse(x) as Record<string, unknown>);
}

export function click(selector: string): void {
  const el = document.querySelector<HTMLElement>(selector);
  if (!el) throw new Error('nothing matches ' + selector);
  el.click();
}

export function key(k: string, target: EventTarget = document): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  target.dispatchEvent(e);
  return e;
}
