import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../../shell/testing';

const host = new FakeHost();
vi.mock('../../core/bridge', () => ({
  invokeCommand: (c: string, a?: Record<string, unknown>) => host.invoke(c, a),
  hostValue: () => undefined,
}));

// The meeting API as the panel sees it: answers by "METHOD path" (query and
// the workspace key left off), 'down' for a service that is not reached.
// `bodyNever`: the head comes and the body never does.
type Answer = { status?: number; json?: unknown; bodyNever?: true } | 'down';
interface Sent {
  method: string;
  path: string;
  query: string;
  body: unknown;
  headers: Headers;
}
let routes: Record<string, Answer | ((n: number) => Answer | Promise<Answer>)>;
let sent: Sent[];

const fetchMock = vi.fn(async (url: string, init: RequestInit = {}) => {
  const u = new URL(url);
  const method = init.method ?? 'GET';
  sent.push({
    method,
    path: u.pathname,
    query: u.search,
    body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined,
    headers: new Headers(init.headers),
  });
  const key = method + ' ' + u.pathname;
  const route = routes[key];
  const a = typeof route === 'function' ? await route(sent.filter((s) => s.method + ' ' + s.path === key).length) : route;
  if (a === 'down' || a === undefined) throw new TypeError('Failed to fetch');
  const json = a.bodyNever ? () => new Promise(() => {}) : async () => a.json;
  return { status: a.status ?? 200, json } as unknown as Response;
});
vi.stubGlobal('fetch', fetchMock);

type Panel = typeof import('./recorderPanel');
type Session = typeof import('./recorderSession');
type Api = typeof import('./meetingApi');
type Access = typeof import('../../core/serviceAccess');
let panel: Panel;
let session: Session;
let api: Api;
let access: Access;

const MEETINGS = '/api/gw/meetings';
const M1 = MEETINGS + '/m%201';
const lines = (...texts: string[]) => ({ lines: texts.map((text) => ({ at: '2024-05-01T09:05:00Z', text })) });

let recSecs: number;
let recRunning: boolean;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  panel = await import('./recorderPanel');
  session = await import('./recorderSession');
  api = await import('./meetingApi');
  access = await import('../../core/serviceAccess');
  access.configureServiceAccess({ getJwt: () => 'jwt-1', getWorkspaceId: () => 'org-1' });
  api.configureRecorder({ getName: () => 'Ann' });
  document.body.innerHTML = '';
  sent = [];
  routes = {
    ['POST ' + MEETINGS]: { json: { id: 'm 1' } },
    ['POST ' + M1]: { json: { participantId: 'p-1', displayName: '김민수' } },
    ['GET ' + M1 + '/transcript']: { json: lines('첫 줄') },
  };
  recSecs = 0;
  recRunning = false;
  host.calls = [];
  host.failures = {};
  host.answers = {
    rec_start: () => ((recRunning = true), null),
    rec_stop: () => ((recRunning = false), null),
    rec_status: () => ({ running: recRunning, secs: recSecs }),
  };
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

// Lets the awaited calls of a flow run without moving the clock.
const settle = () => vi.advanceTimersByTimeAsync(0);
const el = (id: string) => document.getElementById(id) as HTMLElement;
const click = (id: string) => el(id).click();
const shownParts = () => ['recidle', 'recon', 'reclines', 'recdone'].filter((id) => !el(id).hidden);
const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd);
const posts = () => sent.filter((s) => s.method === 'POST').map((s) => [s.path, s.body]);
const transcriptGets = () => sent.filter((s) => s.path.endsWith('/transcript')).length;

async function start(title = ' 주간 회의 '): Promise<void> {
  panel.openRecorderPanel();
  (el('rectitle') as HTMLInputElement).value = title;
  click('recstart');
  await settle();
}

describe('the dialog', () => {
  it('opens idle with its fixed texts, and replaces an open one', () => {
    panel.openRecorderPanel();
    panel.openRecorderPanel();
    expect(document.querySelectorAll('#recpanel')).toHaveLength(1);
    const card = document.querySelector('#recpanel.rec-backdrop > .rec-card') as HTMLElement;
    expect([card.getAttribute('role'), card.getAttribute('aria-label')]).toEqual(['dialog', '대면 미팅 녹음']);
    expect(card.querySelector('.rec-title')?.textContent).toBe('대면 미팅 녹음');
    expect(card.querySelector('.rec-x')?.getAttribute('aria-label')).toBe('닫기');
    const input = el('rectitle') as HTMLInputElement;
    expect([input.placeholder, input.maxLength]).toEqual(['미팅 이름', 80]);
    expect(el('recstart').textContent).toBe('녹음 시작');
    expect(el('recelapsed').textContent).toBe('00:00');
    expect([el('recmsg').textContent, el('recminutes').textContent]).toEqual(['', '']);
    expect(shownParts()).toEqual(['recidle']);
  });

  it.each([
    ['the close button', () => (document.querySelector('.rec-x') as HTMLElement).click(), false],
    ['the backdrop', () => click('recpanel'), false],
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })), false],
    ['the card', () => (document.querySelector('.rec-card') as HTMLElement).click(), true],
    ['the description', () => (document.querySelector('.rec-desc') as HTMLElement).click(), true],
  ])('a click on %s closes it unless inside the card', (_name, act, stays) => {
    panel.openRecorderPanel();
    act();
    expect(!!document.getElementById('recpanel')).toBe(stays);
  });
});

describe('start', () => {
  it('creates and joins the meeting, starts the recorder and goes live', async () => {
    await start();
    expect(posts()).toEqual([
      [MEETINGS, { title: '주간 회의' }],
      [M1, { action: 'join' }],
    ]);
    expect(sent.every((s) => s.query.includes('ws=org-1') && s.headers.get('authorization') === 'Bearer jwt-1')).toBe(true);
    expect(calls('rec_start').map((c) => c.args)).toEqual([{ jwt: 'jwt-1', meetingId: 'm 1', participantId: 'p-1', speaker: '김민수' }]);
    expect(shownParts()).toEqual(['recon', 'reclines']);
    expect(el('recmsg').textContent).toBe('');
    // The transcript is read at once, then every five seconds.
    expect(sent.at(-1)?.query).toBe('?lang=ko&ws=org-1');
    expect(el('reclines').textContent).toBe('09:05 첫 줄');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(transcriptGets()).toBe(3);
  });

  it('does nothing for a blank name', async () => {
    await start('   ');
    expect(sent).toEqual([]);
    expect(calls('rec_start')).toEqual([]);
    expect(shownParts()).toEqual(['recidle']);
  });

  it.each([
    ['a display name', { participantId: 'p-1', displayName: '' }, 'p-1', ''],
    ['no display name', { participantId: 'p-1' }, 'p-1', 'Ann'],
    ['a null display name', { displayName: null }, '', 'Ann'],
    ['an unreadable answer', undefined, '', 'Ann'],
  ])('joins with %s', async (_name, join, participantId, speaker) => {
    routes['POST ' + M1] = { status: 500, json: join };
    await start();
    expect(calls('rec_start')[0].args).toMatchObject({ participantId, speaker });
    expect(shownParts()).toEqual(['recon', 'reclines']);
  });

  it('names the speaker by e-mail, then "참석자", through the page getter', async () => {
    access.configureServiceAccess({ getJwt: () => '', getWorkspaceId: () => '' });
    api.configureRecorder({ getName: () => '' });
    routes['POST ' + M1] = { json: {} };
    await start();
    expect(calls('rec_start')[0].args).toEqual({ jwt: '', meetingId: 'm 1', participantId: '', speaker: '참석자' });
  });

  it.each<[string, Answer, string]>([
    ['no plan', { status: 402, json: { error: 'no_token' } }, '녹음은 플랜이 있는 워크스페이스에서 쓸 수 있어요.'],
    ['a refusal', { status: 403, json: { error: 'forbidden' } }, '시작하지 못했어요.'],
    ['an answer without id', { status: 200, json: { ok: true } }, '시작하지 못했어요.'],
    ['an id with a failing status', { status: 500, json: { id: 'm 1' } }, '시작하지 못했어요.'],
    ['no reachable service', 'down', '마이크를 열 수 없어요. 시스템 설정에서 마이크 권한을 확인해 주세요.'],
  ])('a meeting refused for %s shows its message and goes no further', async (_name, answer, message) => {
    routes['POST ' + MEETINGS] = answer;
    await start();
    expect(el('recmsg').textContent).toBe(message);
    expect(posts().map((p) => p[0])).toEqual([MEETINGS]);
    expect(calls('rec_start')).toEqual([]);
    expect(shownParts()).toEqual(['recidle']);
  });

  it.each(['already_recording', '마이크 장치를 찾을 수 없습니다', 'not running inside the ORNAVE desktop host'])(
    'a recorder refusal (%s) shows the microphone message and stays idle, meeting left open',
    async (error) => {
      host.failures.rec_start = error;
      await start();
      expect(el('recmsg').textContent).toBe('마이크를 열 수 없어요. 시스템 설정에서 마이크 권한을 확인해 주세요.');
      expect(shownParts()).toEqual(['recidle']);
      expect(posts().map((p) => p[1])).toEqual([{ title: '주간 회의' }, { action: 'join' }]);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(calls('rec_status')).toHaveLength(1); // the opening's look, no poll
      expect(transcriptGets()).toBe(0);
    },
  );

  it('empties an earlier message when trying again', async () => {
    routes['POST ' + MEETINGS] = { status: 500, json: {} };
    await start();
    expect(el('recmsg').textContent).toBe('시작하지 못했어요.');
    routes['POST ' + MEETINGS] = { json: { id: 'm 1' } };
    click('recstart');
    await settle();
    expect(el('recmsg').textContent).toBe('');
    expect(shownParts()).toEqual(['recon', 'reclines']);
  });
});

describe('status poll', () => {
  it('writes the elapsed time every second', async () => {
    await start();
    recSecs = 59;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(el('recelapsed').textContent).toBe('00:59');
    recSecs = 75;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(el('recelapsed').textContent).toBe('01:15');
  });

  it('a recorder that ends on its own (no input device) leaves Live for the microphone message', async () => {
    await start();
    recRunning = false;
    await vi.advanceTimersByTimeAsync(1_000);
    const polls = calls('rec_status').length;
    const gets = transcriptGets();
    await vi.advanceTimersByTimeAsync(10_000);
    expect([calls('rec_status').length, transcriptGets()]).toEqual([polls, gets]);
    expect(shownParts()).toEqual(['recidle']);
    expect(el('recmsg').textContent).toBe('마이크를 열 수 없어요. 시스템 설정에서 마이크 권한을 확인해 주세요.');
    // Nobody records in the meeting any more: it is left and ended.
    expect(posts().slice(2)).toEqual([
      [M1, { action: 'leave', participantId: 'p-1' }],
      [M1, { action: 'end' }],
    ]);
  });

  it("a status answer of running false during the stop is the stop's own", async () => {
    await start();
    let release: (v: null) => void = () => {};
    host.answers.rec_stop = () => ((recRunning = false), new Promise<null>((r) => (release = r)));
    click('recstop');
    await vi.advanceTimersByTimeAsync(1_000);
    release(null);
    await settle();
    expect(shownParts()).toEqual(['reclines', 'recdone']);
    expect(el('recmsg').textContent).toBe('');
  });

  it('goes on after the dialog is closed; a new opening shows it live, and its stop button stops it', async () => {
    await start();
    click('recpanel');
    const gets = transcriptGets();
    const looks = calls('rec_status').length;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(calls('rec_status')).toHaveLength(looks + 3);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(transcriptGets()).toBe(gets);

    recSecs = 75;
    panel.openRecorderPanel();
    await settle();
    expect(shownParts()).toEqual(['recon', 'reclines']);
    expect([el('recelapsed').textContent, el('recmsg').textContent]).toEqual(['01:15', '']);
    expect(transcriptGets()).toBe(gets + 1);
    click('recstop');
    await settle();
    expect(calls('rec_stop')).toHaveLength(1);
    expect(posts().slice(-2)).toEqual([
      [M1, { action: 'leave', participantId: 'p-1' }],
      [M1, { action: 'end' }],
    ]);
    expect(shownParts()).toEqual(['reclines', 'recdone']);
    const polls = calls('rec_status').length;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(calls('rec_status')).toHaveLength(polls);
  });

  it('an opening while nothing runs is idle', async () => {
    panel.openRecorderPanel();
    await settle();
    expect(shownParts()).toEqual(['recidle']);
  });

  it('a sign-out stops the recording and ends its meeting with the session it was started in', async () => {
    await start();
    click('recpanel');
    session.endRecorderSessionForSignOut();
    access.configureServiceAccess({ getJwt: () => '', getWorkspaceId: () => '' });
    await settle();
    expect(calls('rec_stop')).toHaveLength(1);
    expect(recRunning).toBe(false);
    const ends = sent.filter((x) => x.path === M1).slice(-2);
    expect(ends.map((x) => [x.body, x.headers.get('authorization')])).toEqual([
      [{ action: 'leave', participantId: 'p-1' }, 'Bearer jwt-1'],
      [{ action: 'end' }, 'Bearer jwt-1'],
    ]);
    const polls = calls('rec_status').length;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(calls('rec_status')).toHaveLength(polls);
  });

  it('keeps one poll when a new recording starts before the old poll saw its end', async () => {
    await start();
    click('recpanel');
    recRunning = false; // ended on its own; the poll has not looked since
    // The opening looks at once and finds it ended; a press before that
    // answer is refused, as the one under way has not ended yet.
    await start('다음 회의');
    expect(calls('rec_start')).toHaveLength(1);
    expect(shownParts()).toEqual(['recidle']);
    click('recstart');
    await settle();
    expect(calls('rec_start')).toHaveLength(2);
    recRunning = true;
    const before = calls('rec_status').length;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(calls('rec_status')).toHaveLength(before + 1);
  });
});

describe('late answers', () => {
  function deferred<T>(): { promise: Promise<T>; resolve: (v: T) => void } {
    let resolve!: (v: T) => void;
    const promise = new Promise<T>((r) => (resolve = r));
    return { promise, resolve };
  }

  it('a status answer about the ended recording does not stop the poll of the next one', async () => {
    await start();
    const late = deferred<unknown>();
    host.answers.rec_status = () => late.promise;
    await vi.advanceTimersByTimeAsync(1_000);
    click('recstop');
    await settle();
    click('recpanel');
    await start('다음 회의');
    host.answers.rec_status = () => ({ running: true, secs: 1 });
    late.resolve({ running: false, secs: 9 });
    await settle();
    const polls = calls('rec_status').length;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(calls('rec_status')).toHaveLength(polls + 2);
    expect(el('recelapsed').textContent).toBe('00:01');
  });

  it('a transcript of the previous meeting is not shown for the next one', async () => {
    await start();
    const late = deferred<Answer>();
    routes['GET ' + M1 + '/transcript'] = () => late.promise;
    await vi.advanceTimersByTimeAsync(5_000);
    click('recstop');
    await settle();
    click('recpanel');
    routes['POST ' + MEETINGS] = { json: { id: 'm2' } };
    routes['POST ' + MEETINGS + '/m2'] = { json: { participantId: 'p-2' } };
    routes['GET ' + MEETINGS + '/m2/transcript'] = { json: lines('둘째 회의') };
    await start('둘째');
    late.resolve({ json: lines('첫 회의') });
    await settle();
    expect(el('reclines').textContent).toBe('09:05 둘째 회의');
  });
});

describe('stop', () => {
  it('stops the recorder, leaves and ends the meeting, and reads the transcript once more', async () => {
    await start();
    await vi.advanceTimersByTimeAsync(2_000);
    routes['GET ' + M1 + '/transcript'] = { json: lines('첫 줄', '마지막 줄') };
    click('recstop');
    await settle();
    expect(calls('rec_stop')).toHaveLength(1);
    expect(posts().slice(2)).toEqual([
      [M1, { action: 'leave', participantId: 'p-1' }],
      [M1, { action: 'end' }],
    ]);
    expect(shownParts()).toEqual(['reclines', 'recdone']);
    expect(el('recmk').textContent).toBe('회의록 만들기');
    const polls = calls('rec_status').length;
    await vi.advanceTimersByTimeAsync(4_000);
    expect(calls('rec_status')).toHaveLength(polls);
    expect(el('reclines').querySelectorAll('.rec-line')).toHaveLength(2);
    // The five-second refresh lasts until the dialog closes.
    const gets = transcriptGets();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(transcriptGets()).toBe(gets + 2);
    click('recpanel');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(transcriptGets()).toBe(gets + 2);
  });

  it('sends neither leave nor end without a participant id', async () => {
    routes['POST ' + M1] = { json: { displayName: 'x' } };
    await start();
    click('recstop');
    await settle();
    expect(posts()).toHaveLength(2);
    expect(shownParts()).toEqual(['reclines', 'recdone']);
  });

  it('reaches Done whatever fails on the way', async () => {
    await start();
    host.failures.rec_stop = 'boom';
    routes['POST ' + M1] = (n) => (n === 2 ? 'down' : { json: {} });
    click('recstop');
    await settle();
    expect(
      posts()
        .slice(2)
        .map((p) => p[1]),
    ).toEqual([{ action: 'leave', participantId: 'p-1' }, { action: 'end' }]);
    expect(shownParts()).toEqual(['reclines', 'recdone']);
  });
});

describe('transcript refresh', () => {
  it.each<[string, Answer]>([
    ['a failing status', { status: 502, json: lines('x') }],
    ['no reachable service', 'down'],
  ])('keeps what the box shows on %s', async (_name, answer) => {
    await start();
    routes['GET ' + M1 + '/transcript'] = answer;
    await vi.advanceTimersByTimeAsync(5_000);
    expect(el('reclines').textContent).toBe('09:05 첫 줄');
    routes['GET ' + M1 + '/transcript'] = { json: {} };
    await vi.advanceTimersByTimeAsync(5_000);
    expect(el('reclines').textContent).toBe('말이 시작되면 30초 간격으로 여기에 쌓입니다.');
  });
});

describe('a finished recording', () => {
  it.each<[string, Answer, string]>([
    ['no lines', { json: { lines: [] } }, '받아 적은 말이 없어요.'],
    ['no answer after the stop', 'down', '받아 적은 말이 없어요.'],
    ['lines', { json: lines('첫 줄') }, '09:05 첫 줄'],
  ])('with %s does not read as still recording', async (_name, after, shows) => {
    routes['GET ' + M1 + '/transcript'] = { json: {} };
    await start();
    expect(el('reclines').textContent).toBe('말이 시작되면 30초 간격으로 여기에 쌓입니다.');
    routes['GET ' + M1 + '/transcript'] = after;
    click('recstop');
    await vi.advanceTimersByTimeAsync(4_000);
    expect(shownParts()).toEqual(['reclines', 'recdone']);
    expect(el('reclines').textContent).toBe(shows);
  });
});

describe('a service that takes a request and never answers', () => {
  const never = () => new Promise<Answer>(() => {});
  const actions = () => sent.filter((x) => x.path === M1 && x.method === 'POST').map((x) => (x.body as { action: string }).action);

  it('the leave and end are sent once and given up at their limit; the next Start records', async () => {
    routes['POST ' + M1] = (n) => (n === 1 ? { json: { participantId: 'p-1' } } : never());
    await start();
    click('recstop');
    await vi.advanceTimersByTimeAsync(2 * access.REQUEST_TIME_LIMIT_MS);
    expect(actions()).toEqual(['join', 'leave', 'end']);
    expect(session.currentRecorderSession()?.active).toBe(false);
    expect(shownParts()).toEqual(['reclines', 'recdone']);
    routes['POST ' + M1] = { json: { participantId: 'p-2' } };
    await start('다음 회의');
    expect(calls('rec_start')).toHaveLength(2);
    expect(shownParts()).toEqual(['recon', 'reclines']);
  });

  it.each<[string, () => void]>([
    ['the meeting create', () => (routes['POST ' + MEETINGS] = { bodyNever: true })],
    ['the join', () => (routes['POST ' + M1] = { bodyNever: true })],
  ])('%s whose answer begins and never ends is given up at the limit; the next Start records', async (_name, plant) => {
    plant();
    await start();
    await vi.advanceTimersByTimeAsync(access.REQUEST_TIME_LIMIT_MS - 1);
    expect(session.currentRecorderSession()?.active).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(session.currentRecorderSession()?.active).toBe(false);
    expect(calls('rec_start')).toHaveLength(0);
    routes['POST ' + MEETINGS] = { json: { id: 'm 1' } };
    routes['POST ' + M1] = { json: { participantId: 'p-2' } };
    await start('다음 회의');
    expect(calls('rec_start')).toHaveLength(1);
    expect(shownParts()).toEqual(['recon', 'reclines']);
  });

  it('a leave and end whose answers begin and never end still end the recording; the next Start records', async () => {
    routes['POST ' + M1] = (n) => (n === 1 ? { json: { participantId: 'p-1' } } : { bodyNever: true });
    await start();
    click('recstop');
    await vi.advanceTimersByTimeAsync(2 * access.REQUEST_TIME_LIMIT_MS);
    expect(actions()).toEqual(['join', 'leave', 'end']);
    expect(session.currentRecorderSession()?.active).toBe(false);
    routes['POST ' + M1] = { json: { participantId: 'p-2' } };
    await start('다음 회의');
    expect(calls('rec_start')).toHaveLength(2);
  });

  it.each([
    ['its leave', 2],
    ['its end', 3],
  ])('a Start while the last recording is still being ended (%s on its way) says why, and nothing is created', async (_name, held) => {
    routes['POST ' + M1] = (n) => (n < held ? { json: { participantId: 'p-1' } } : never());
    await start();
    click('recstop');
    await settle();
    await start('다음 회의');
    expect(el('recmsg').textContent).toBe('앞의 녹음이 아직 끝나지 않았어요. 잠시 후 다시 시작해 주세요.');
    expect(sent.filter((x) => x.path === MEETINGS)).toHaveLength(1);
    expect(shownParts()).toEqual(['recidle']);
  });

  it('a rec_status answer that comes after the sign-out adopts nothing', async () => {
    let answer: () => void = () => {};
    host.answers.rec_status = () => new Promise((r) => (answer = () => r({ running: true, secs: 7 })));
    const scopes = await import('../../shell/scopes');
    panel.openRecorderPanel();
    await settle();
    scopes.workspaceScope().dispose();
    scopes.endSessionScope();
    session.endRecorderSessionForSignOut();
    access.configureServiceAccess({ getJwt: () => '', getWorkspaceId: () => '' });
    answer();
    await settle();
    expect(session.currentRecorderSession()).toBeNull();
    const looks = calls('rec_status').length;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(calls('rec_status')).toHaveLength(looks);
  });
});

describe('minutes', () => {
  const MINUTES = 'GET ' + M1 + '/minutes';

  async function ask(): Promise<void> {
    await start();
    click('recstop');
    await settle();
    click('recmk');
    await settle();
  }

  it('asks for the minutes and waits until they are done', async () => {
    routes[MINUTES] = (n) => ({ json: { status: n < 3 ? 'RUNNING' : 'DONE' } });
    routes['POST ' + M1 + '/minutes'] = { json: {} };
    await ask();
    expect(el('recminutes').textContent).toBe('회의록을 정리하고 있어요… (최대 2분)');
    expect(posts().at(-1)).toEqual([M1 + '/minutes', undefined]);
    await vi.advanceTimersByTimeAsync(6_000);
    expect(el('recminutes').textContent).toBe('회의록을 정리하고 있어요… (최대 2분)');
    await vi.advanceTimersByTimeAsync(3_000);
    expect(el('recminutes').textContent).toBe('회의록이 페이지에 저장됐어요. 웹의 페이지에서 확인하세요.');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sent.filter((s) => s.method + ' ' + s.path === MINUTES)).toHaveLength(3);
  });

  it('reports a failed write-up', async () => {
    routes[MINUTES] = { json: { status: 'ERROR' } };
    await ask();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(el('recminutes').textContent).toBe('회의록을 만들지 못했어요 — 잠시 후 다시 시도해 주세요.');
  });

  it('gives up after 40 rounds, failed ones included, about two minutes after the click', async () => {
    // The request itself is not reached; every other poll fails.
    routes[MINUTES] = (n) => (n % 2 ? 'down' : { status: n % 4 ? 500 : 200, json: { status: 'RUNNING' } });
    await ask();
    await vi.advanceTimersByTimeAsync(119_000);
    expect(el('recminutes').textContent).toBe('회의록을 정리하고 있어요… (최대 2분)');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(el('recminutes').textContent).toBe('정리가 오래 걸리고 있어요. 잠시 후 페이지에서 확인해 주세요.');
    expect(sent.filter((s) => s.method + ' ' + s.path === MINUTES)).toHaveLength(40);
  });

  it('does nothing before any meeting was started', async () => {
    panel.openRecorderPanel();
    el('recdone').hidden = false;
    click('recmk');
    await settle();
    expect(sent).toEqual([]);
    expect(el('recminutes').textContent).toBe('');
  });
});

describe('focus', () => {
  const enterOn = (id: string) => {
    el(id).focus();
    el(id).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  };
  const focused = () => (document.activeElement as HTMLElement | null)?.id;

  it.each<[string, () => Promise<void>, string]>([
    [
      'Enter on Start, once live',
      async () => {
        panel.openRecorderPanel();
        (el('rectitle') as HTMLInputElement).value = '회의';
        enterOn('recstart');
        await settle();
      },
      'recstop',
    ],
    [
      'Enter on Stop, once done',
      async () => {
        await start();
        enterOn('recstop');
        await settle();
      },
      'recmk',
    ],
    [
      'a dialog reopened during a recording',
      async () => {
        await start();
        click('recpanel');
        panel.openRecorderPanel();
        await settle();
      },
      'recstop',
    ],
    [
      'a recorder that gave up',
      async () => {
        await start();
        recRunning = false;
        await vi.advanceTimersByTimeAsync(1_000);
      },
      'rectitle',
    ],
  ])('after %s rests on the control that is shown', async (_name, act, target) => {
    await act();
    expect(focused()).toBe(target);
  });

  it('a second Enter on Start while the first is under way starts nothing more', async () => {
    let answerJoin: (a: Answer) => void = () => {};
    routes['POST ' + M1] = (n) => (n === 1 ? new Promise<Answer>((r) => (answerJoin = r)) : { json: {} });
    panel.openRecorderPanel();
    (el('rectitle') as HTMLInputElement).value = '회의';
    enterOn('recstart');
    await settle();
    enterOn('recstart');
    await settle();
    answerJoin({ json: { participantId: 'p-1' } });
    await settle();
    enterOn(focused()!);
    await settle();
    expect(posts().filter((p) => p[0] === MEETINGS)).toHaveLength(1);
    expect(calls('rec_start')).toHaveLength(1);
  });
});

describe('the session of a recording', () => {
  const meetingCalls = () =>
    sent
      .filter((s) => s.path === M1 && s.method === 'POST')
      .map((s) => [(s.body as { action: string }).action, s.query, s.headers.get('authorization')]);
  const signOut = async () => {
    // As the page does: the session ends first, the page's state is reset after.
    session.endRecorderSessionForSignOut();
    access.configureServiceAccess({ getJwt: () => '', getWorkspaceId: () => '' });
    await settle();
  };

  const leftOnce = [
    ['join', '?ws=org-1', 'Bearer jwt-1'],
    ['leave', '?ws=org-1', 'Bearer jwt-1'],
    ['end', '?ws=org-1', 'Bearer jwt-1'],
  ];
  it.each([
    ['the create', 'create', [], []],
    ['the join', 'join', [], leftOnce],
    ['rec_start', 'rec_start', ['rec_start', 'rec_stop'], leftOnce],
  ])(
    'a sign-out while %s is on its way ends with the recorder stopped and the meeting left once',
    async (_name, held, commands, meeting) => {
      let answer: () => void = () => {};
      const later = <T>(v: T) => new Promise<T>((r) => (answer = () => r(v)));
      if (held === 'create') routes['POST ' + MEETINGS] = () => later<Answer>({ json: { id: 'm 1' } });
      else if (held === 'join') routes['POST ' + M1] = (n) => (n === 1 ? later<Answer>({ json: { participantId: 'p-1' } }) : { json: {} });
      else host.answers.rec_start = () => ((recRunning = true), later(null));
      panel.openRecorderPanel();
      (el('rectitle') as HTMLInputElement).value = '회의';
      click('recstart');
      await settle();
      await signOut();
      answer();
      await settle();
      await vi.advanceTimersByTimeAsync(3_000);
      expect(host.commands().filter((c) => c !== 'rec_status')).toEqual(commands);
      expect(calls('rec_status')).toHaveLength(1); // the opening's look, no poll
      expect(recRunning).toBe(false);
      expect(meetingCalls()).toEqual(meeting);
    },
  );

  it.each<[string, () => Promise<void>]>([
    ['a sign-out', signOut],
    [
      'a workspace switch and a reopened dialog',
      async () => {
        access.configureServiceAccess({ getJwt: () => 'jwt-1', getWorkspaceId: () => 'org-2' });
        panel.openRecorderPanel();
        await vi.advanceTimersByTimeAsync(5_000);
        click('recstop');
        await settle();
      },
    ],
  ])("keeps the meeting's workspace and token through %s", async (_name, act) => {
    await start();
    click('recpanel');
    await act();
    expect(
      sent
        .filter((s) => s.path.startsWith(M1))
        .every((s) => s.query.endsWith('ws=org-1') && s.headers.get('authorization') === 'Bearer jwt-1'),
    ).toBe(true);
    expect(meetingCalls().map((c) => c[0])).toEqual(['join', 'leave', 'end']);
  });

  it('a sign-out after the stop neither stops nor ends anything again', async () => {
    await start();
    click('recstop');
    await settle();
    await signOut();
    expect(calls('rec_stop')).toHaveLength(1);
    expect(meetingCalls().map((c) => c[0])).toEqual(['join', 'leave', 'end']);
  });
});
