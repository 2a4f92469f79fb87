// How the page talks to the service and its worker directly (most calls go
// through native commands instead). The origins are build settings (test
// builds pointed at a fake service and worker get theirs from the host, see
// serviceBase and workerHttpBase); tokens and
// the workspace id are read through getters at each call, so sign-in, sign-out
// and a workspace switch need no re-wiring.
//
//   configureServiceAccess({ getJwt: () => state.jwt, getWorkspaceId: () => state.orgId });
//   const ok = await workerFetch(path, init, (res) => isSuccess(res.status));
//   const ws = await openWorkerSocket();
//   const body = await timedFetch(serviceBase() + '/api/auth/ott', { method: 'POST' }, (res) => res.json());
//   const account = await serviceCommand('get_account', { jwt });
//
// Every answer the page waits for from the service or the worker, whether it
// asks them itself or through a native command that asks them on its behalf,
// has a time limit, all of them below; past it the request counts as not
// reached, so no flow waits for ever on a service that took a request and went
// silent. The limit holds until the answer's body is read: a caller reads it
// in the reader it hands over, never after the call.

import { hostValue, invokeCommand } from './bridge';

/** How long the page waits for the answer to a request it makes itself. */
export const REQUEST_TIME_LIMIT_MS = 30_000;

/** How long the page waits for a native command that asks the service on its
 *  behalf. The client bounds such a request itself (30 s to connect, 120 s
 *  without progress), so the page's limit lies beyond those and ends only what
 *  they could not. */
export const COMMAND_TIME_LIMIT_MS = 180_000;

/** The commands the service works on for minutes before it answers (an
 *  organisation build, a connector set-up turn, which the page itself gives
 *  330 s): the client waits up to 360 s for their answer to begin. */
const SLOW_COMMANDS: ReadonlySet<string> = new Set(['provision_org', 'apply_org_edits', 'connector_setup_chat']);
export const SLOW_COMMAND_TIME_LIMIT_MS = 420_000;

/** The page's limit for one native command that asks the service. */
export function commandTimeLimit(cmd: string): number {
  return SLOW_COMMANDS.has(cmd) ? SLOW_COMMAND_TIME_LIMIT_MS : COMMAND_TIME_LIMIT_MS;
}

/** The rejection of a command whose answer did not come within the limit. */
export const TIME_LIMIT_ERROR = 'timeout';

// Runs `work` with a signal that aborts at the limit or when `signal` does,
// and settles at the limit, or at the caller's abort, at the latest, whether
// or not `work` listens. The clock starts at once, or when `work` calls
// `startClock` (an upload, whose sending is not the answer); where the limit
// is the time without progress (a download), `work` calls `progress` for
// every piece that comes, which starts the clock anew.
function withinTimeLimit<T>(
  limitMs: number,
  work: (signal: AbortSignal, startClock: () => void, progress: () => void) => Promise<T>,
  timedOut: () => unknown,
  signal?: AbortSignal | null,
  clockFromStart = true,
): Promise<T> {
  const ctl = new AbortController();
  return new Promise<T>((resolve, reject) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const follow = () => {
      settle();
      ctl.abort(signal?.reason);
      reject(signal?.reason);
    };
    const settle = () => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', follow);
    };
    const startClock = () => {
      if (timer !== undefined || ctl.signal.aborted) return;
      timer = setTimeout(() => {
        settle();
        const reason = timedOut();
        ctl.abort(reason);
        reject(reason);
      }, limitMs);
    };
    const progress = () => {
      if (timer === undefined || ctl.signal.aborted) return;
      clearTimeout(timer);
      timer = undefined;
      startClock();
    };
    if (signal?.aborted) return follow();
    signal?.addEventListener('abort', follow, { once: true });
    if (clockFromStart) startClock();
    work(ctl.signal, startClock, progress).then(
      (v) => (settle(), resolve(v)),
      (e: unknown) => (settle(), reject(e)),
    );
  });
}

/** What a caller makes of an answer: its status alone, or its body read. It
 *  runs while the limit and the caller's abort still hold, so a head that
 *  comes without its body is given up like an answer that never comes. */
export type AnswerReader<T> = (res: Response) => T | Promise<T>;

const requestTimedOut = () => new DOMException('no answer within ' + REQUEST_TIME_LIMIT_MS + ' ms', 'TimeoutError');

/** `fetch` with the page's time limit over the whole answer, head and body:
 *  gives what `read` made of it; rejects as fetch does when the service is
 *  not reached, with a TimeoutError when the answer is not in within the
 *  limit, with the reason of `init.signal` when the caller aborts, and with
 *  what `read` throws. */
export function timedFetch<T>(url: string, init: RequestInit, read: AnswerReader<T>): Promise<T> {
  return withinTimeLimit(REQUEST_TIME_LIMIT_MS, (signal) => fetch(url, { ...init, signal }).then(read), requestTimedOut, init.signal);
}

/** `timedFetch` for a request that sends a file: sending it may take longer
 *  than the limit on a slow link, so the limit starts with the answer's head
 *  and holds until `read` is done. */
export function timedUpload<T>(url: string, init: RequestInit, read: AnswerReader<T>): Promise<T> {
  return withinTimeLimit(
    REQUEST_TIME_LIMIT_MS,
    async (signal, startClock) => {
      const res = await fetch(url, { ...init, signal });
      startClock();
      return read(res);
    },
    requestTimedOut,
    init.signal,
    false,
  );
}

/** How long a download may go without a byte before it is given up. Its
 *  whole time grows with the file and the line, so the limit is on the time
 *  without progress, not on the whole. */
export const DOWNLOAD_IDLE_LIMIT_MS = 30_000;

/** What a download brings: the answer's status and type, and its bytes when
 *  the status is a success (null otherwise: a refusal's body is not read). */
export interface Download {
  status: number;
  type: string;
  body: Blob | null;
}

/** A file of the service's or the worker's, of any size: its head, then its
 *  body piece by piece, given up with a TimeoutError once nothing has come for
 *  DOWNLOAD_IDLE_LIMIT_MS, so that a large file on a slow line still comes and
 *  a stalled one ends; the caller's abort holds throughout. */
export function timedDownload(url: string, init: RequestInit): Promise<Download> {
  const timedOut = () => new DOMException('no progress within ' + DOWNLOAD_IDLE_LIMIT_MS + ' ms', 'TimeoutError');
  return withinTimeLimit(
    DOWNLOAD_IDLE_LIMIT_MS,
    async (signal, _start, progress) => {
      const res = await fetch(url, { ...init, signal });
      const type = res.headers.get('Content-Type') ?? '';
      if (!isSuccess(res.status)) {
        void res.body?.cancel().catch(() => {});
        return { status: res.status, type, body: null };
      }
      progress();
      if (!res.body) return { status: res.status, type, body: await res.blob() };
      const reader = res.body.getReader();
      signal.addEventListener('abort', () => void reader.cancel().catch(() => {}), { once: true });
      const pieces: Uint8Array<ArrayBuffer>[] = [];
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (value.byteLength) progress();
        pieces.push(value as Uint8Array<ArrayBuffer>);
      }
      return { status: res.status, type, body: new Blob(pieces, { type }) };
    },
    timedOut,
    init.signal,
  );
}

/** A native command that asks the service or the worker, with the page's time
 *  limit for it (commandTimeLimit): rejects with its error text, or with
 *  TIME_LIMIT_ERROR. */
export function serviceCommand<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return withinTimeLimit(
    commandTimeLimit(cmd),
    () => invokeCommand<T>(cmd, args),
    () => TIME_LIMIT_ERROR,
  );
}

function origin(value: string | undefined, fallback: string): string {
  return (value || fallback).replace(/\/+$/, '');
}

// Build settings: the host's build passes ORNAVE_SERVICE_BASE_URL and
// ORNAVE_WORKER_ORIGIN (config/settings.cmake) in these two variables.
const env = import.meta.env;
export const apiBase = origin(env.VITE_ORNAVE_SERVICE_BASE_URL, 'https://api.ornave.app');
export const webOrigin = apiBase;
export const workerHttp = origin(env.VITE_ORNAVE_WORKER_ORIGIN, 'https://worker.ornave.app');
// Same host: https gives wss (and a loopback http origin of a test build, ws).
export const workerWs = workerHttp.replace(/^http/, 'ws');

// The origins every request of the page uses. Only test builds pointed at a
// fake service and worker name the host values; everywhere else these are the
// build settings above.
export function serviceBase(): string {
  return origin(hostValue('testServiceOrigin'), apiBase);
}

export function workerHttpBase(): string {
  return origin(hostValue('testWorkerOrigin'), workerHttp);
}

export function workerWsBase(): string {
  return workerHttpBase().replace(/^http/, 'ws');
}

interface ServiceAccessConfig {
  getJwt: () => string;
  getWorkspaceId: () => string;
}

let config: ServiceAccessConfig = { getJwt: () => '', getWorkspaceId: () => '' };

export function configureServiceAccess(c: ServiceAccessConfig): void {
  config = c;
}

/** The session token now ('' when signed out). */
export function sessionJwt(): string {
  return config.getJwt();
}
/** The active workspace id now ('' when signed out). */
export function sessionWorkspaceId(): string {
  return config.getWorkspaceId();
}

// Only these service paths are scoped by the header; elsewhere the workspace
// travels in the query or the body.
const WORKSPACE_HEADER_PATHS = ['/api/dm/', '/api/org/directory', '/api/events'];

function pathOf(pathOrUrl: string): string {
  try {
    return new URL(pathOrUrl, serviceBase()).pathname;
  } catch {
    return pathOrUrl;
  }
}

export function needsWorkspaceHeader(pathOrUrl: string): boolean {
  const p = pathOf(pathOrUrl);
  return WORKSPACE_HEADER_PATHS.some((prefix) =>
    prefix.endsWith('/') ? p.startsWith(prefix) : p === prefix || p.startsWith(prefix + '/'),
  );
}

export interface HeaderOptions {
  /** A JSON body is sent (or the call always declares JSON, as meetings do). */
  json?: boolean;
}

/** Headers of a request to the service at `path`, with the session token. */
export function serviceHeaders(path: string, opts: HeaderOptions = {}): Record<string, string> {
  const h: Record<string, string> = { Authorization: 'Bearer ' + config.getJwt() };
  if (needsWorkspaceHeader(path)) h['X-Workspace-Id'] = config.getWorkspaceId();
  if (opts.json) h['Content-Type'] = 'application/json';
  return h;
}

/** A request to the service at `path` with the header rules applied; a JSON
 *  body is serialised and declared. Null when the service was not reached,
 *  did not answer within the limit or `read` failed. */
export async function serviceFetch<T>(
  path: string,
  init: { method?: string; body?: unknown; headers?: Record<string, string> },
  read: AnswerReader<T>,
): Promise<T | null> {
  const hasBody = init.body !== undefined;
  const headers = { ...serviceHeaders(path, { json: hasBody }), ...init.headers };
  try {
    return await timedFetch(
      serviceBase() + path,
      {
        method: init.method ?? (hasBody ? 'POST' : 'GET'),
        headers,
        body: hasBody ? JSON.stringify(init.body) : undefined,
      },
      read,
    );
  } catch {
    return null;
  }
}

/** A new worker token for each worker request and socket; null on failure. */
export async function fetchWorkerToken(): Promise<string | null> {
  const jwt = config.getJwt();
  const orgId = config.getWorkspaceId();
  if (!jwt || !orgId) return null;
  try {
    const t = await serviceCommand<unknown>('get_worker_token', { jwt, orgId });
    return typeof t === 'string' && t ? t : null;
  } catch (e) {
    console.warn('[serviceAccess] worker token unavailable:', typeof e === 'string' ? e : String(e));
    return null;
  }
}

export function workerSocketUrl(token: string): string {
  return workerWsBase() + '/ws/v2?token=' + encodeURIComponent(token);
}

/** A request to the worker with a freshly issued token; null when no token
 *  could be had, the request did not reach the worker, its answer was not in
 *  within the limit or `read` failed. */
export async function workerFetch<T>(path: string, init: RequestInit, read: AnswerReader<T>): Promise<T | null> {
  const token = await fetchWorkerToken();
  if (!token) return null;
  const headers = new Headers(init.headers);
  headers.set('Authorization', 'Bearer ' + token);
  try {
    return await timedFetch(workerHttpBase() + path, { ...init, headers }, read);
  } catch {
    return null;
  }
}

/** Opens a worker socket with its own fresh token; null when none could be had. */
export async function openWorkerSocket(): Promise<WebSocket | null> {
  const token = await fetchWorkerToken();
  return token ? new WebSocket(workerSocketUrl(token)) : null;
}

/** True for 200 to 299. */
export function isSuccess(status: number): boolean {
  return status >= 200 && status <= 299;
}
