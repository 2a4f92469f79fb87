import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket, tokenFor } from '../../shell/testing';

import { testHost as host } from '../../core/__mocks__/bridge';
vi.mock('../../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);
vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0) as unknown as number);

interface Call {
  url: string;
  method: string;
  headers: Record<string, string>;
}
let calls: Call[] = [];
let answer: (url: string) => Promise<Response> = () => Promise.reject(new TypeError('offline'));
vi.stubGlobal('fetch', (url: string, init: RequestInit = {}) => {
  calls.push({ url, method: init.method ?? 'GET', headers: (init.headers ?? {}) as Record<string, string> });
  return answer(url);
});
const json = (body: unknown, status = 200) => Promise.resolve(new Response(JSON.stringify(body), { status }));

const { configureServiceAccess, apiBase } = await import('../../core/serviceAccess');
const { cacheGet, cachePut } = await import('../../core/swrCache');
const { page } = await import('../../shell/state');
const { endWorkspaceScope } = await import('../../shell/scopes');
const { renderMainLayout } = await import('../../shell/layout');
const { connectMainSocket, handleSocketMessage } = await import('../../shell/socket');
const { wireNotifications } = await import('./index');
const { closeNotifications, openNotifications, openNotificationDetail } = await import('./panel');
const { loadEvents } = await import('./events');
const { formatEventTime, notif } = await import('./store');
const { signedInPage } = await import('./testPage');
configureServiceAccess({ getJwt: () => page.jwt, getWorkspaceId: () => page.orgId });
wireNotifications();

const NOW = new Date(2026, 2, 8, 14, 30); // 8 March, local time
const today = (h: number, m: number) => new Date(2026, 2, 8, h, m).toISOString();

function ev(id: string, extra: Record<string, unknown> = {}) {
  return { id, type: 'system', title: 'T' + id, body: 'B' + id, createdAt: today(9, 5), read: false, ...extra };
}
function approvals(n: number): void {
  handleSocketMessage({ type: 'approval_pending', items: Array.from({ length: n }, (_, i) => ({ id: 'r' + i, summary: 's' + i })) });
}
async function served(events: unknown[]): Promise<void> {
  answer = () => json({ events });
  await loadEvents();
}
const badge = () => document.getElementById('notifbadge')!;
const keys = () => [...document.querySelectorAll<HTMLElement>('.notif-row')].map((r) => r.dataset.key);
const press = (key: string) => document.dispatchEvent(new KeyboardEvent('keydown', { key }));
const text = (sel: string) => document.querySelector(sel)?.textContent ?? null;
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'Date'] });
  vi.setSystemTime(NOW);
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  calls = [];
  answer = () => Promise.reject(new TypeError('offline'));
  host.calls = [];
  host.answers = {};
  host.failures = {};
  closeNotifications();
  vi.runAllTimers();
  signedInPage();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('badge', () => {
  it.each([
    ['three approvals and eight unread events', 3, 8, 0, '9+'],
    ['nine in all', 1, 8, 0, '9'],
    ['read events do not count', 0, 2, 5, '2'],
    ['no approvals and every event read', 0, 0, 4, ''],
  ])('%s', async (_name, nApprovals, unread, read, shown) => {
    approvals(nApprovals);
    await served([
      ...Array.from({ length: unread }, (_, i) => ev('u' + i)),
      ...Array.from({ length: read }, (_, i) => ev('r' + i, { read: true })),
    ]);
    expect(badge().textContent).toBe(shown);
    expect(badge().hidden).toBe(shown === '');
  });
});

describe('event list from the service', () => {
  it('asks with the session token and the workspace, caches the answer and redraws an open panel', async () => {
    openNotifications();
    await served([ev('1')]);
    const c = calls[calls.length - 1];
    expect(c.url).toBe(apiBase + '/api/events');
    expect(c.headers).toMatchObject({ Authorization: 'Bearer session', 'X-Workspace-Id': 'org1' });
    expect(cacheGet('org1', 'events')).toEqual([ev('1')]);
    expect(keys()).toEqual(['e-1']);
  });

  it.each([
    ['a failing status', () => json({ events: [ev('new')] }, 500)],
    ['an answer that is not JSON', () => Promise.resolve(new Response('<html>', { status: 200 }))],
    ['an answer without a list', () => json({ events: 'none' })],
    ['a network error', () => Promise.reject(new TypeError('offline'))],
  ])('%s changes nothing', async (_name, reply) => {
    await served([ev('old')]);
    answer = reply;
    await loadEvents();
    expect(notif.notificationEvents.map((e) => e.id)).toEqual(['old']);
    expect(cacheGet('org1', 'events')).toEqual([ev('old')]);
  });

  it('drops an answer that arrives after a workspace switch', async () => {
    let release: (r: Response) => void = () => {};
    answer = () => new Promise((r) => (release = r));
    const pendingLoad = loadEvents();
    endWorkspaceScope();
    page.orgId = 'org2';
    release(new Response(JSON.stringify({ events: [ev('late')] })));
    await pendingLoad;
    expect(notif.notificationEvents).toEqual([]);
    expect(cacheGet('org1', 'events')).toBeNull();
    expect(cacheGet('org2', 'events')).toBeNull();
  });

  it('without a session asks nothing', async () => {
    page.jwt = '';
    await loadEvents();
    expect(calls).toEqual([]);
  });

  it('the cached list shows with the layout, once per workspace', () => {
    cachePut('org1', 'events', [ev('c1'), ev('c2', { read: true })]);
    endWorkspaceScope();
    renderMainLayout();
    expect(badge().textContent).toBe('1');
    notif.notificationEvents = [];
    renderMainLayout();
    expect(badge().hidden).toBe(true);
  });

  it('is loaded on every opening of the main socket and of the panel', async () => {
    connectMainSocket(tokenFor('u-me'), true);
    FakeSocket.last().open();
    await flush();
    openNotifications();
    await flush();
    expect(calls.filter((c) => c.url.endsWith('/api/events'))).toHaveLength(2);
  });
});

describe('the panel', () => {
  it('lists approvals first, then events newest first, with their titles, dots and times', async () => {
    handleSocketMessage({
      type: 'approval_pending',
      items: [
        { id: 'r1', summary: 'Copy files', dept: 'Ops' },
        { id: 'r2', summary: 'Mail' },
      ],
    });
    await served([
      ev('old', { type: 'payment', createdAt: new Date(2026, 2, 7, 23, 0).toISOString(), read: true }),
      ev('new', { type: 'weird', title: 'Hi', body: '', createdAt: today(9, 5) }),
      ev('mid', { type: 'invite', createdAt: today(8, 0) }),
    ]);
    openNotifications();
    expect(keys()).toEqual(['a-r1', 'a-r2', 'e-new', 'e-mid', 'e-old']);
    const rows = [...document.querySelectorAll('.notif-row')];
    expect(rows.map((r) => r.querySelector('.notif-row-title')!.textContent)).toEqual([
      '승인 · Ops',
      '승인 · Mail',
      '시스템 · Hi',
      '초대 · Tmid',
      '결제 · Told',
    ]);
    expect(rows.map((r) => r.querySelector('.notif-row-sub')?.textContent ?? null)).toEqual(['Copy files', 'Mail', null, 'Bmid', 'Bold']);
    expect(rows.map((r) => r.querySelector('.notif-dot')!.classList.contains('read'))).toEqual([false, false, false, false, true]);
    expect(rows.map((r) => r.querySelector('.notif-row-time')?.textContent ?? null)).toEqual([null, null, '09:05', '08:00', '3/7']);
    expect(document.querySelector('.notif-panel')!.getAttribute('role')).toBe('dialog');
  });

  it('shows the empty text without rows, and escapes what the service sends', async () => {
    openNotifications();
    expect(text('.notif-empty')).toBe('새 알림이 없어요.');
    await served([ev('x', { title: '<b>bold</b>', body: '<script>1</script>' })]);
    expect(document.querySelector('.notif-row b, .notif-row script')).toBeNull();
    expect(text('.notif-row-title')).toBe('시스템 · <b>bold</b>');
  });

  it('a row opens its detail and marks the event read on the service; the back button returns', async () => {
    await served([ev('a/1', { body: 'line one\nline two' }), ev('b')]);
    openNotifications();
    expect(badge().textContent).toBe('2');
    openNotificationDetail('e-a/1');
    expect(badge().textContent).toBe('1');
    const read = calls.find((c) => c.method === 'POST')!;
    expect(read.url).toBe(apiBase + '/api/events/a%2F1/read');
    expect(read.headers).toMatchObject({ Authorization: 'Bearer session', 'X-Workspace-Id': 'org1' });
    expect(text('.notif-detail-title')).toBe('시스템 · Ta/1');
    expect(text('.notif-detail-time')).toBe('09:05');
    expect(text('.notif-detail-body')).toBe('line one\nline two');
    expect(document.querySelector('.notif-actions')!.children).toHaveLength(0);

    openNotificationDetail('e-a/1');
    expect(calls.filter((c) => c.method === 'POST')).toHaveLength(1);

    document.querySelector<HTMLElement>('.notif-back')!.click();
    expect(keys()).toEqual(['e-a/1', 'e-b']);
    expect(document.querySelector('[data-key="e-a/1"] .notif-dot')!.classList.contains('read')).toBe(true);
  });

  it.each([
    ['on a row of the list', null, '[data-key="e-b"]'],
    ['on the back button of a detail', 'e-b', '.notif-back'],
  ])('an events answer keeps focus %s', async (_name, detail, focusSel) => {
    await served([ev('a'), ev('b')]);
    openNotifications();
    await flush();
    if (detail) openNotificationDetail(detail);
    const on = document.querySelector<HTMLElement>(focusSel)!;
    on.focus();
    await served([ev('a'), ev('b'), ev('c')]);
    const focused = document.activeElement as HTMLElement;
    // The very element: one drawn anew in its place is news to a screen reader.
    expect([focused.matches(focusSel), focused === on]).toEqual([true, true]);
  });

  it('an events answer that drops the focused row leaves the focus on no other row', async () => {
    await served([ev('a'), ev('b'), ev('c')]);
    openNotifications();
    await flush();
    document.querySelector<HTMLElement>('[data-key="e-b"]')!.focus();
    await served([ev('a'), ev('c')]);
    const focused = document.activeElement as HTMLElement;
    expect([focused.closest('.notif-row'), focused === document.body, !!focused.closest('.notif-backdrop')]).toEqual([null, false, true]);
  });

  it('an approval decided elsewhere while its detail has the focus on Approve: no Enter after it decides another', async () => {
    connectMainSocket(tokenFor('u-me'), true);
    const ws = FakeSocket.last();
    ws.open();
    handleSocketMessage({ type: 'approval_pending', items: [{ id: 'r0' }, { id: 'r1' }] });
    openNotifications();
    await flush();
    openNotificationDetail('a-r0');
    document.querySelector<HTMLElement>('.notif-btn-approve')!.focus();
    handleSocketMessage({ type: 'approval_pending', items: [{ id: 'r1' }] });
    await flush();
    ws.sent = [];
    for (let i = 0; i < 3; i++) {
      (document.activeElement as HTMLElement).click();
      await flush();
    }
    const decisions = ws.sent.filter((f) => JSON.parse(f).type === 'approval_decision');
    expect([decisions, document.activeElement === document.body]).toEqual([[], false]);
  });

  it('a failed read mark is silent', async () => {
    await served([ev('1')]);
    answer = () => Promise.reject(new TypeError('offline'));
    openNotifications();
    expect(() => openNotificationDetail('e-1')).not.toThrow();
    await flush();
    expect(text('.notif-detail-title')).toBe('시스템 · T1');
  });

  it("an event's link opens in the browser and closes the panel, refused or not", async () => {
    await served([ev('1', { actionUrl: 'https://elsewhere.example/pay' })]);
    host.failures = { open_external: 'external_url_host_forbidden' };
    openNotifications();
    openNotificationDetail('e-1');
    document.querySelector<HTMLElement>('.notif-btn-approve')!.click();
    expect(host.calls).toEqual([{ cmd: 'open_external', args: { url: 'https://elsewhere.example/pay' } }]);
    await flush();
    vi.advanceTimersByTime(180);
    expect(document.querySelector('.notif-backdrop')).toBeNull();
  });

  it('Escape in the detail goes back to the list, a second Escape closes the panel', async () => {
    await served([ev('1')]);
    openNotifications();
    vi.advanceTimersByTime(0);
    expect(document.querySelector('.notif-backdrop')!.classList.contains('show')).toBe(true);
    openNotificationDetail('e-1');
    press('Escape');
    expect(keys()).toEqual(['e-1']);
    press('Escape');
    const backdrop = document.querySelector('.notif-backdrop')!;
    expect(backdrop.classList.contains('show')).toBe(false);
    vi.advanceTimersByTime(179);
    expect(backdrop.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(backdrop.isConnected).toBe(false);
  });

  it.each([
    ['Escape', () => press('Escape')],
    ['the back button', () => document.querySelector<HTMLElement>('.notif-back')!.click()],
  ])('back from a detail by %s, the focus is on the row that was opened', async (_name, back) => {
    await served([ev('1', { createdAt: '2026-01-01T00:00:00Z' }), ev('2', { createdAt: '2026-01-02T00:00:00Z' })]);
    openNotifications();
    vi.advanceTimersByTime(0);
    const second = document.querySelectorAll<HTMLElement>('.notif-row')[1];
    const key = second.dataset.key!;
    second.focus();
    second.click();
    back();
    expect((document.activeElement as HTMLElement).dataset.key).toBe(key);
  });

  it('closes on a click on the backdrop, not on one inside the panel; opens once', () => {
    openNotifications();
    openNotifications();
    expect(document.querySelectorAll('.notif-backdrop')).toHaveLength(1);
    vi.runAllTimers();
    document.querySelector<HTMLElement>('.notif-head')!.click();
    vi.runAllTimers();
    expect(document.querySelector('.notif-backdrop')!.classList.contains('show')).toBe(true);
    document.querySelector<HTMLElement>('.notif-backdrop')!.click();
    vi.runAllTimers();
    expect(document.querySelector('.notif-backdrop')).toBeNull();
  });

  it('the bell opens it, and a workspace switch closes it and forgets everything', async () => {
    approvals(1);
    await served([ev('1')]);
    document.getElementById('notifbell')!.click();
    expect(keys()).toEqual(['a-r0', 'e-1']);
    endWorkspaceScope();
    vi.runAllTimers();
    expect(document.querySelector('.notif-backdrop')).toBeNull();
    expect(badge().hidden).toBe(true);
    expect(notif.eventsLoaded).toBe(false);
  });
});

describe('formatEventTime', () => {
  it.each([
    [undefined, ''],
    ['', ''],
    ['not a time', ''],
    [{}, ''],
    [new Date(2026, 2, 8, 9, 5).toISOString(), '09:05'],
    [new Date(2026, 2, 8, 0, 0).toISOString(), '00:00'],
    [new Date(2026, 2, 7, 23, 59).toISOString(), '3/7'],
    [new Date(2025, 11, 25, 10, 0).toISOString(), '12/25'],
    [new Date(2025, 2, 8, 9, 5).toISOString(), '3/8'],
  ])('%s gives "%s"', (time, shown) => {
    expect(formatEventTime(time, NOW)).toBe(shown);
  });
});
