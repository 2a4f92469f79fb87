import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
const host: Record<string, string> = {};
vi.mock('./bridge', () => ({ invokeCommand: (...a: unknown[]) => invoke(...a), hostValue: (n: string) => host[n] }));

const sa = await import('./serviceAccess');

describe('service access', () => {
  let jwt = 'S1';
  let ws = 'W1';
  let issued = 0;
  beforeEach(() => {
    jwt = 'S1';
    ws = 'W1';
    issued = 0;
    sa.configureServiceAccess({ getJwt: () => jwt, getWorkspaceId: () => ws });
    invoke.mockReset().mockImplementation(async (cmd: string, args: { jwt: string; orgId: string }) => {
      if (cmd !== 'get_worker_token') throw `command ${cmd} not found`;
      return `wt-${++issued}-${args.jwt}-${args.orgId}`;
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    for (const k of Object.keys(host)) delete host[k];
  });

  it.each([
    [undefined, undefined, 'https://api.ornave.app', 'https://worker.ornave.app', 'wss://worker.ornave.app'],
    ['https://api.example.test/', 'https://w.example.test//', 'https://api.example.test', 'https://w.example.test', 'wss://w.example.test'],
    ['https://127.0.0.1:8443', 'http://127.0.0.1:9001', 'https://127.0.0.1:8443', 'http://127.0.0.1:9001', 'ws://127.0.0.1:9001'],
  ])('origins from build settings %j / %j', async (service, worker, api, http, ws) => {
    vi.stubEnv('VITE_ORNAVE_SERVICE_BASE_URL', service ?? '');
    vi.stubEnv('VITE_ORNAVE_WORKER_ORIGIN', worker ?? '');
    vi.resetModules();
    const fresh = await import('./serviceAccess');
    vi.unstubAllEnvs();
    expect([fresh.apiBase, fresh.webOrigin, fresh.workerHttp, fresh.workerWs]).toEqual([api, api, http, ws]);
  });

  it.each([
    ['/api/dm/threads', true],
    ['/api/dm/t/1/messages?x=1', true],
    ['/api/org/directory', true],
    ['/api/org/directory/avatar?uid=1', true],
    ['/api/events', true],
    ['/api/events/e1/read', true],
    [sa.apiBase + '/api/events?ws=1', true],
    ['/api/eventsx', false],
    ['/api/org/directoryx', false],
    ['/api/gw/meetings', false],
    ['/api/auth/ott', false],
    ['/api/dm', false],
  ])('X-Workspace-Id on %s: %s', (path, scoped) => {
    const h = sa.serviceHeaders(path);
    expect(h.Authorization).toBe('Bearer S1');
    expect('X-Workspace-Id' in h).toBe(scoped);
    if (scoped) expect(h['X-Workspace-Id']).toBe('W1');
  });

  it('reads the token and workspace at each call and declares JSON on request', () => {
    jwt = 'S2';
    ws = 'W2';
    expect(sa.serviceHeaders('/api/events', { json: true })).toEqual({
      Authorization: 'Bearer S2',
      'X-Workspace-Id': 'W2',
      'Content-Type': 'application/json',
    });
  });

  it('asks for a fresh worker token for every request and socket', async () => {
    const fetchMock = vi.fn(async () => new Response('{}'));
    vi.stubGlobal('fetch', fetchMock);
    const sockets: string[] = [];
    vi.stubGlobal(
      'WebSocket',
      class {
        constructor(url: string) {
          sockets.push(url);
        }
      },
    );

    await sa.workerFetch('/file?orgId=W1', {}, (r) => r.status);
    await sa.workerFetch('/upload', { method: 'POST', headers: { 'Content-Type': 'application/json' } }, (r) => r.status);
    await sa.openWorkerSocket();

    expect(invoke).toHaveBeenCalledTimes(3);
    expect(invoke).toHaveBeenCalledWith('get_worker_token', { jwt: 'S1', orgId: 'W1' });
    const calls = fetchMock.mock.calls as unknown as [string, RequestInit][];
    expect(calls.map(([url]) => url)).toEqual([sa.workerHttp + '/file?orgId=W1', sa.workerHttp + '/upload']);
    expect(calls.map(([, init]) => new Headers(init.headers).get('Authorization'))).toEqual(['Bearer wt-1-S1-W1', 'Bearer wt-2-S1-W1']);
    expect(new Headers(calls[1][1].headers).get('Content-Type')).toBe('application/json');
    expect(sockets).toEqual([sa.workerWs + '/ws/v2?token=wt-3-S1-W1']);
  });

  it('gives null without a token and never contacts the worker', async () => {
    const fetchMock = vi.fn();
    vi.stubGlobal('fetch', fetchMock);
    invoke.mockRejectedValue('worker-token 발급 실패');
    await expect(sa.workerFetch('/file', {}, (r) => r.status)).resolves.toBeNull();
    await expect(sa.openWorkerSocket()).resolves.toBeNull();
    jwt = '';
    await expect(sa.fetchWorkerToken()).resolves.toBeNull();
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('serviceFetch sends the JSON body with the header rules and survives a network error', async () => {
    const fetchMock = vi.fn(async () => new Response('{}'));
    vi.stubGlobal('fetch', fetchMock);
    await sa.serviceFetch('/api/events/e1/read', { body: { a: 1 } }, (r) => r.status);
    await sa.serviceFetch('/api/gw/meetings', { headers: { 'Content-Type': 'application/json' } }, (r) => r.status);
    const calls = fetchMock.mock.calls as unknown as [string, RequestInit][];
    expect(calls[0]).toEqual([
      sa.apiBase + '/api/events/e1/read',
      {
        method: 'POST',
        body: '{"a":1}',
        headers: { Authorization: 'Bearer S1', 'X-Workspace-Id': 'W1', 'Content-Type': 'application/json' },
        signal: expect.any(AbortSignal),
      },
    ]);
    expect(calls[1][1]).toMatchObject({
      method: 'GET',
      body: undefined,
      headers: { Authorization: 'Bearer S1', 'Content-Type': 'application/json' },
    });
    fetchMock.mockRejectedValueOnce(new TypeError('network'));
    await expect(sa.serviceFetch('/api/events', {}, (r) => r.status)).resolves.toBeNull();
  });

  it('percent-encodes the socket token', () => {
    expect(sa.workerSocketUrl('a+b/c=')).toBe(sa.workerWs + '/ws/v2?token=a%2Bb%2Fc%3D');
  });

  it('sends every request to the fake service and worker a test build names', async () => {
    host.testServiceOrigin = 'https://127.0.0.1:4001/';
    host.testWorkerOrigin = 'https://127.0.0.1:4002';
    const fetchMock = vi.fn(async () => new Response('{}'));
    vi.stubGlobal('fetch', fetchMock);
    const sockets: string[] = [];
    vi.stubGlobal(
      'WebSocket',
      class {
        constructor(url: string) {
          sockets.push(url);
        }
      },
    );

    await sa.serviceFetch('/api/dm/threads', {}, (r) => r.status);
    await sa.workerFetch('/file?orgId=W1', {}, (r) => r.status);
    await sa.openWorkerSocket();

    const urls = (fetchMock.mock.calls as unknown as [string][]).map(([u]) => u);
    expect(urls).toEqual(['https://127.0.0.1:4001/api/dm/threads', 'https://127.0.0.1:4002/file?orgId=W1']);
    expect(sockets).toEqual(['wss://127.0.0.1:4002/ws/v2?token=wt-2-S1-W1']);
    expect(sa.serviceHeaders(host.testServiceOrigin + 'api/dm/t')['X-Workspace-Id']).toBe('W1');
  });
});

// Settles `p` as far as `ms` of the fake clock take it: 'open' while it waits.
async function after<T>(p: Promise<T>, ms: number): Promise<T | 'open' | { rejected: unknown }> {
  let out: T | 'open' | { rejected: unknown } = 'open';
  p.then(
    (v) => (out = v),
    (e: unknown) => (out = { rejected: e }),
  );
  await vi.advanceTimersByTimeAsync(ms);
  return out;
}

describe('the time limit of every answer', () => {
  // A service and a worker that take every request and never answer.
  const never = () => new Promise<never>(() => {});
  let fetchMock: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    vi.useFakeTimers();
    sa.configureServiceAccess({ getJwt: () => 'S1', getWorkspaceId: () => 'W1' });
    invoke.mockReset().mockImplementation(never);
    fetchMock = vi.fn(never);
    vi.stubGlobal('fetch', fetchMock);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  // The page's own requests wait 30 s, written out: every other test reads
  // the limit from the constant and would pass whatever it became.
  it.each<[string, () => Promise<unknown>, number, unknown]>([
    ['a service request', () => sa.serviceFetch('/api/events', {}, (r) => r.status), 30_000, null],
    [
      'a request of its own',
      () => sa.timedFetch(sa.apiBase + '/api/auth/ott', {}, (r) => r.status),
      30_000,
      { rejected: expect.objectContaining({ name: 'TimeoutError' }) },
    ],
    ['the worker token', () => sa.fetchWorkerToken(), sa.COMMAND_TIME_LIMIT_MS, null],
    [
      'a command that asks the service',
      () => sa.serviceCommand('get_account', { jwt: 'S1' }),
      sa.COMMAND_TIME_LIMIT_MS,
      { rejected: 'timeout' },
    ],
    // The service works on these for minutes; the client waits 360 s for
    // their answer to begin, and a set-up turn is given 330 s by the page.
    ...(['provision_org', 'apply_org_edits', 'connector_setup_chat'] as const).map(
      (cmd): [string, () => Promise<unknown>, number, unknown] => [
        `the long command ${cmd}`,
        () => sa.serviceCommand(cmd, {}),
        sa.SLOW_COMMAND_TIME_LIMIT_MS,
        { rejected: 'timeout' },
      ],
    ),
  ])('%s that is never answered is given up at its limit, not before', async (_name, call, limit, givenUp) => {
    const p = call();
    expect(await after(p, limit - 1)).toBe('open');
    expect(await after(p, 1)).toEqual(givenUp);
  });

  it("a command's limit lies beyond the client's own bounds of it, the long ones' beyond the set-up turn's", () => {
    expect(sa.commandTimeLimit('get_account')).toBeGreaterThan(30_000 + 120_000);
    expect(sa.commandTimeLimit('connector_setup_chat')).toBeGreaterThan(Math.max(330_000, 30_000 + 360_000));
  });

  it('a worker request waits once for its token and once for its answer, then gives up; the request is aborted', async () => {
    invoke.mockResolvedValue('wt');
    const p = sa.workerFetch('/file', {}, (r) => r.status);
    expect(await after(p, sa.REQUEST_TIME_LIMIT_MS)).toBeNull();
    const init = (fetchMock.mock.calls as unknown as [string, RequestInit][])[0][1];
    expect(init.signal?.aborted).toBe(true);
  });

  it("the caller's own abort still ends the request, and an answer in time clears the limit", async () => {
    const own = new AbortController();
    fetchMock.mockImplementationOnce(
      (_u: string, init: RequestInit) =>
        new Promise((_r, reject) => init.signal?.addEventListener('abort', () => reject(init.signal!.reason))),
    );
    const p = sa.timedFetch('/x', { signal: own.signal }, (r) => r.status);
    own.abort('closed');
    expect(await after(p, 0)).toEqual({ rejected: 'closed' });
    fetchMock.mockResolvedValueOnce(new Response('{}'));
    await expect(sa.timedFetch('/y', {}, (r) => r)).resolves.toBeInstanceOf(Response);
    expect(vi.getTimerCount()).toBe(0);
  });

  // Whatever a change to the constants, these are the waits the user sees.
  it.each<[string, () => Promise<unknown>, number]>([
    ['a request of its own, at 30 s', () => sa.timedFetch('/x', {}, (r) => r.status), 30_000],
    ['a command that asks the service, at 180 s', () => sa.serviceCommand('get_account', {}), 180_000],
    ['an organisation build, at 420 s', () => sa.serviceCommand('provision_org', {}), 420_000],
  ])('%s', async (_name, call, ms) => {
    const p = call();
    expect(await after(p, ms - 1)).toBe('open');
    expect(await after(p, 1)).not.toBe('open');
  });
});

describe('the time limit covers the answer to its end', () => {
  // An answer whose head comes at once and whose body never does.
  const headOnly = () => new Response(new ReadableStream({ start() {} }), { status: 200, headers: { 'Content-Type': 'application/json' } });
  let fetchMock: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    vi.useFakeTimers();
    sa.configureServiceAccess({ getJwt: () => 'S1', getWorkspaceId: () => 'W1' });
    invoke.mockReset().mockResolvedValue('wt');
    fetchMock = vi.fn(async () => headOnly());
    vi.stubGlobal('fetch', fetchMock);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const timeout = { rejected: expect.objectContaining({ name: 'TimeoutError' }) };
  it.each<[string, () => Promise<unknown>, unknown]>([
    ['a request of its own', () => sa.timedFetch('/x', {}, (r) => r.json()), timeout],
    ['a text read', () => sa.timedFetch('/x', {}, (r) => r.text()), timeout],
    ['a service request', () => sa.serviceFetch('/api/events', {}, (r) => r.json()), null],
    ['a worker request', () => sa.workerFetch('/file', {}, (r) => r.blob()), null],
    ['an upload', () => sa.timedUpload('/upload', { method: 'POST' }, (r) => r.json()), timeout],
    ['a download', () => sa.timedDownload('/file', {}), timeout],
  ])('%s whose body never comes is given up at the limit', async (_name, call, givenUp) => {
    const p = call();
    expect(await after(p, sa.REQUEST_TIME_LIMIT_MS - 1)).toBe('open');
    expect(await after(p, 1)).toEqual(givenUp);
    const init = (fetchMock.mock.calls as unknown as [string, RequestInit][])[0][1];
    expect(init.signal?.aborted).toBe(true);
  });

  it("the caller's abort still ends the read of the body, and a body read in time clears the limit", async () => {
    const own = new AbortController();
    const p = sa.timedFetch('/x', { signal: own.signal }, (r) => r.json());
    await after(p, 1_000);
    own.abort('closed');
    expect(await after(p, 0)).toEqual({ rejected: 'closed' });
    fetchMock.mockResolvedValueOnce(new Response('{"a":1}'));
    await expect(sa.timedFetch('/y', {}, (r) => r.json())).resolves.toEqual({ a: 1 });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('an upload may take longer than the limit to send; its answer then has the limit from its head on', async () => {
    let head: (r: Response) => void = () => {};
    fetchMock.mockImplementationOnce(() => new Promise<Response>((r) => (head = r)));
    const p = sa.timedUpload('/upload', { method: 'POST' }, (r) => r.json());
    expect(await after(p, 2 * sa.REQUEST_TIME_LIMIT_MS)).toBe('open');
    head(headOnly());
    expect(await after(p, sa.REQUEST_TIME_LIMIT_MS - 1)).toBe('open');
    expect(await after(p, 1)).toEqual(timeout);
  });
});

describe('a download is given up only when nothing comes', () => {
  // A body whose pieces the test sends, or stops sending.
  function trickle() {
    let ctl!: ReadableStreamDefaultController<Uint8Array>;
    const body = new ReadableStream<Uint8Array>({ start: (c) => void (ctl = c) });
    return { res: new Response(body, { status: 200, headers: { 'Content-Type': 'application/pdf' } }), ctl };
  }
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('takes a file that keeps coming, however long it takes in all', async () => {
    const { res, ctl } = trickle();
    vi.stubGlobal('fetch', async () => res);
    const p = sa.timedDownload('/file', {});
    // Ten pieces, each a little inside the limit: five minutes in all.
    for (let i = 0; i < 10; i++) {
      expect(await after(p, sa.DOWNLOAD_IDLE_LIMIT_MS - 1_000)).toBe('open');
      ctl.enqueue(new Uint8Array([i]));
    }
    ctl.close();
    const got = (await after(p, 0)) as import('./serviceAccess').Download;
    expect([got.status, got.type, [...new Uint8Array(await got.body!.arrayBuffer())]]).toEqual([
      200,
      'application/pdf',
      [0, 1, 2, 3, 4, 5, 6, 7, 8, 9],
    ]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('gives up a file that stops coming, the limit counted from its last piece', async () => {
    const { res, ctl } = trickle();
    const fetchMock = vi.fn(async (_u: string, _i: RequestInit) => res);
    vi.stubGlobal('fetch', fetchMock);
    const p = sa.timedDownload('/file', {});
    await after(p, 20_000);
    ctl.enqueue(new Uint8Array([1]));
    expect(await after(p, sa.DOWNLOAD_IDLE_LIMIT_MS - 1)).toBe('open');
    expect(await after(p, 1)).toEqual({ rejected: expect.objectContaining({ name: 'TimeoutError' }) });
    expect(fetchMock.mock.calls[0][1].signal?.aborted).toBe(true);
  });

  it('reads no body of a refusal, and follows the caller who gives up', async () => {
    vi.stubGlobal('fetch', async () => new Response('nope', { status: 404 }));
    expect(await after(sa.timedDownload('/file', {}), 0)).toEqual({ status: 404, type: 'text/plain;charset=UTF-8', body: null });
    const { res } = trickle();
    vi.stubGlobal('fetch', async () => res);
    const own = new AbortController();
    const p = sa.timedDownload('/file', { signal: own.signal });
    await after(p, 1_000);
    own.abort('closed');
    expect(await after(p, 0)).toEqual({ rejected: 'closed' });
  });
});
