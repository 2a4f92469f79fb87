// Test doubles of the direct-message suites: a scripted service behind
// fetch (answers by "METHOD path", every request recorded, a cancelled one
// failing as fetch does) and a set-up that configures the area against it
// with a page root of its own.

import { vi } from 'vitest';
import { Scope } from '../core/lifecycle';
import { configureServiceAccess, serviceBase } from '../core/serviceAccess';
import { endWorkspaceScope } from '../shell/scopes';
import { installConversationView } from './conversation';
import { configureDm, resetDm } from './dmPanel';

export type Answer = { status?: number; json?: unknown; bytes?: Uint8Array } | 'down';
export type Route = Answer | ((req: SentRequest) => Answer | Promise<Answer>);

export interface SentRequest {
  method: string;
  path: string;
  params: URLSearchParams;
  headers: Record<string, string>;
  body: unknown;
  signal?: AbortSignal;
}

export const API = serviceBase();

export class FakeDmService {
  routes: Record<string, Route> = {};
  sent: SentRequest[] = [];

  fetch = vi.fn(async (url: string, init: RequestInit = {}) => {
    const u = new URL(url);
    const method = init.method ?? 'GET';
    const body = typeof init.body === 'string' ? JSON.parse(init.body) : init.body;
    const req: SentRequest = {
      method,
      path: u.pathname,
      params: u.searchParams,
      headers: { ...(init.headers as Record<string, string>) },
      body,
      signal: init.signal ?? undefined,
    };
    this.sent.push(req);
    const r = this.routes[method + ' ' + u.pathname];
    const a = typeof r === 'function' ? await r(req) : (r ?? { status: 404, json: {} });
    if (a === 'down') throw new TypeError('Failed to fetch');
    init.signal?.throwIfAborted();
    const status = a.status ?? 200;
    if (a.bytes) return new Response(a.bytes.slice().buffer as ArrayBuffer, { status });
    return new Response(a.json === undefined ? 'not json' : JSON.stringify(a.json), { status });
  });

  to(method: string, path: string): SentRequest[] {
    return this.sent.filter((s) => s.method === method && s.path === path);
  }
}

export interface DmFixture {
  svc: FakeDmService;
  app: HTMLElement;
  session: { jwt: string; ws: string };
  unread: number[];
  backs: number;
  /** Leaves the workspace as the page does: its scope ends. */
  switchWorkspace: (ws: string) => void;
}

// The conversation view's wiring, as the area's install makes it.
let views: Scope | null = null;

/** Configures the area against a fresh fake service; call in beforeEach. */
export function setUpDm(): DmFixture {
  resetDm();
  views?.dispose();
  views = new Scope();
  installConversationView(views);
  const svc = new FakeDmService();
  vi.stubGlobal('fetch', svc.fetch);
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  const fx: DmFixture = {
    svc,
    app: document.getElementById('app')!,
    session: { jwt: 'tok-1', ws: 'ws-1' },
    unread: [],
    backs: 0,
    switchWorkspace: (ws) => {
      fx.session.ws = ws;
      endWorkspaceScope();
    },
  };
  configureServiceAccess({ getJwt: () => fx.session.jwt, getWorkspaceId: () => fx.session.ws });
  configureDm({
    onBack: () => fx.backs++,
    onUnread: (n) => fx.unread.push(n),
  });
  return fx;
}

/** Lets every pending promise chain run. */
export async function settle(rounds = 8): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}

/** A promise with its resolver, for answers the test releases by hand. */
export function deferred<T>(): { promise: Promise<T>; resolve: (v: T) => void } {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

export function click(el: Element | null): void {
  if (!el) throw new Error('no element to click');
  (el as HTMLElement).click();
}
