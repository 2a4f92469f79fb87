import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cachePut } from '../core/swrCache';
import { workspaceScope } from '../shell/scopes';
import type { DmThread } from './dmApi';
import { closeDmPanel, onDmEvent, openDmPanel, resetDm } from './dmPanel';
import { dm } from './dmState';
import { click, deferred, settle, setUpDm, type Answer, type DmFixture } from './dmTesting';
import { formatMessageTime, renderThreadList } from './threadList';

let fx: DmFixture;
const direct = (id: string, more: Partial<DmThread> = {}): Partial<DmThread> => ({
  id,
  kind: 'direct',
  peerUid: 'p-' + id,
  peerName: 'Peer ' + id,
  unread: 0,
  ...more,
});

beforeEach(() => {
  fx = setUpDm();
  fx.svc.routes['GET /api/dm/block'] = { json: { blocked: [] } };
  fx.svc.routes['GET /api/dm/messages'] = { json: { messages: [] } };
});
afterEach(() => {
  closeDmPanel();
  vi.useRealTimers();
});

const rows = () => Array.from(fx.app.querySelectorAll<HTMLElement>('#dmthreads .dm-thread'));
const rowText = (i: number, cls: string) => rows()[i].querySelector('.' + cls)?.textContent ?? null;

describe('thread list', () => {
  it('a thread gone from under the keyboard leaves the focus on the list, read out by its role and name', async () => {
    fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [direct('a'), direct('b')] } };
    openDmPanel(fx.app);
    await settle();
    rows()[1].focus();
    dm.threads = [direct('a') as DmThread];
    renderThreadList();
    await settle();
    const a = document.activeElement as HTMLElement;
    expect([a.id, a.getAttribute('role'), a.getAttribute('aria-label')]).toEqual(['dmthreads', 'group', '메시지 대화 목록']);
  });

  it('shows threads in the service order with titles, previews and unread badges', async () => {
    fx.svc.routes['GET /api/dm/threads'] = {
      json: {
        threads: [
          direct('a', { unread: 150, lastMsgPreview: 'hello', lastMine: true }),
          { id: 'g', kind: 'group', title: '', memberCount: 4, unread: '3' },
          direct('b', { peerName: '', peerEmail: 'b@x.com' }),
          direct('c', { peerName: '', peerEmail: '', peerUid: 'uid-c' }),
        ],
      },
    };
    openDmPanel(fx.app);
    await settle();
    expect(rows().map((r) => r.getAttribute('data-tid'))).toEqual(['a', 'g', 'b', 'c']);
    expect(rowText(0, 'dm-unread')).toBe('99+');
    expect(rowText(0, 'dm-thread-preview')).toBe('나: hello');
    expect(rowText(1, 'dm-thread-name')).toBe('그룹 대화 (4명) 멤버 4명');
    expect(rowText(1, 'dm-unread')).toBe('3');
    expect(rowText(2, 'dm-thread-name')).toBe('b@x.com');
    expect(rowText(3, 'dm-thread-name')).toBe('uid-c');
    expect(rowText(3, 'dm-unread')).toBeNull();
    expect(fx.unread).toEqual([153]);
  });

  it('escapes what the service sends', async () => {
    fx.svc.routes['GET /api/dm/threads'] = {
      json: { threads: [direct('x', { peerName: '<img src=x onerror=1>', lastMsgPreview: '<b>' })] },
    };
    openDmPanel(fx.app);
    await settle();
    expect(fx.app.querySelector('#dmthreads img')).toBeNull();
    expect(rowText(0, 'dm-thread-name')).toBe('<img src=x onerror=1>');
  });

  it('keeps the skeleton while the first request fails, and the note for an empty list', async () => {
    fx.svc.routes['GET /api/dm/threads'] = { status: 502, json: {} };
    openDmPanel(fx.app);
    await settle();
    expect(fx.app.querySelectorAll('.dm-skel-row')).toHaveLength(5);
    fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [] } };
    onDmEvent('');
    await settle();
    expect(fx.app.querySelector('#dmthreads .dm-center-note')?.textContent).toBe('아직 대화가 없어요.');
  });

  it('shows the cached list at once and stores each fresh list under the workspace', async () => {
    cachePut('ws-1', 'dm_threads', [direct('cached')]);
    const answer = deferred<Answer>();
    fx.svc.routes['GET /api/dm/threads'] = () => answer.promise;
    openDmPanel(fx.app);
    expect(rows().map((r) => r.dataset.tid)).toEqual(['cached']);
    answer.resolve({ json: { threads: [direct('fresh')] } });
    await settle();
    expect(rows().map((r) => r.dataset.tid)).toEqual(['fresh']);
    expect(JSON.parse(localStorage.getItem('tw_swr_1:ws-1:dm_threads')!).data[0].id).toBe('fresh');
  });

  it('drops a list answer that comes after another thread opened or a later refresh', async () => {
    const first = deferred<Answer>();
    let n = 0;
    fx.svc.routes['GET /api/dm/threads'] = () => (++n === 1 ? first.promise : { json: { threads: [direct('a'), direct('b')] } });
    openDmPanel(fx.app);
    dm.threads = [direct('a') as DmThread];
    renderThreadList();
    click(rows()[0]);
    first.resolve({ json: { threads: [direct('old')] } });
    await settle();
    expect(dm.threads.map((t) => t.id)).toEqual(['a']);
    expect(fx.unread).toEqual([]);
    onDmEvent('');
    await settle();
    expect(rows().map((r) => r.dataset.tid)).toEqual(['a', 'b']);
    expect(rows()[0].classList.contains('active')).toBe(true);
  });

  it('refreshes every 45 seconds while open and not hidden, and stops when closed', async () => {
    vi.useFakeTimers();
    fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [] } };
    openDmPanel(fx.app);
    const lists = () => fx.svc.to('GET', '/api/dm/threads').length;
    expect(lists()).toBe(1);
    await vi.advanceTimersByTimeAsync(45_000);
    expect(lists()).toBe(2);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    await vi.advanceTimersByTimeAsync(45_000);
    expect(lists()).toBe(2);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(lists()).toBe(3);
    closeDmPanel();
    await vi.advanceTimersByTimeAsync(90_000);
    document.dispatchEvent(new Event('visibilitychange'));
    expect(lists()).toBe(3);
  });

  it('opens no thread from the rows of a closed panel', async () => {
    fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [direct('a')] } };
    openDmPanel(fx.app);
    await settle();
    const row = rows()[0];
    resetDm();
    row.click();
    expect(dm.openThreadId).toBeNull();
    expect(workspaceScope().counts().timers).toBe(0);
  });

  it('goes back through onBack and keeps the list for the next opening', async () => {
    fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [direct('a')] } };
    openDmPanel(fx.app);
    await settle();
    click(fx.app.querySelector('#dmback'));
    expect(fx.backs).toBe(1);
    fx.svc.routes['GET /api/dm/threads'] = 'down';
    openDmPanel(fx.app);
    expect(rows().map((r) => r.dataset.tid)).toEqual(['a']);
  });
});

describe('reopening with the thread that was open', () => {
  it('keeps the first list refresh and block-list load', async () => {
    fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [direct('a'), direct('b')] } };
    openDmPanel(fx.app);
    await settle();
    click(rows()[0]);
    await settle();
    closeDmPanel();
    fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [direct('a'), direct('b', { unread: 2, lastMsgPreview: 'new' })] } };
    fx.svc.routes['GET /api/dm/block'] = { json: { blocked: ['p-b'] } };
    openDmPanel(fx.app);
    await settle();
    expect([dm.openThreadId, rowText(1, 'dm-thread-preview'), fx.unread.at(-1), dm.blocked.has('p-b')]).toEqual(['a', 'new', 2, true]);
  });
});

describe('dm_event', () => {
  it.each([
    ['closed, any thread: only the unread total', false, 't1', 0, 0],
    ['open, no thread id: list and total', true, '', 1, 0],
    ['open, the open thread: list, forced poll and total', true, 't1', 1, 1],
    ['open, another thread: list and total', true, 't2', 1, 0],
  ])('%s', async (_n, open, threadId, lists, polls) => {
    fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [direct('t1')] } };
    fx.svc.routes['GET /api/dm/unread'] = { json: { unread: 4 } };
    if (open) {
      openDmPanel(fx.app);
      await settle();
      click(rows()[0]);
      await settle();
    }
    fx.svc.sent = [];
    onDmEvent(threadId);
    await settle();
    expect(fx.svc.to('GET', '/api/dm/threads')).toHaveLength(lists);
    expect(fx.svc.to('GET', '/api/dm/messages')).toHaveLength(polls);
    expect(fx.unread[fx.unread.length - 1]).toBe(4);
  });

  it('drops an unread answer from a workspace that was left', async () => {
    const answer = deferred<Answer>();
    fx.svc.routes['GET /api/dm/unread'] = () => answer.promise;
    onDmEvent('');
    fx.switchWorkspace('ws-2');
    answer.resolve({ json: { unread: 9 } });
    await settle();
    expect(fx.unread).toEqual([]);
  });
});

describe('images', () => {
  const png = new Uint8Array([1, 2, 3]);
  let made: string[];
  let revoked: string[];
  beforeEach(() => {
    made = [];
    revoked = [];
    let n = 0;
    URL.createObjectURL = vi.fn(() => {
      const u = 'blob:img-' + ++n;
      made.push(u);
      return u;
    });
    URL.revokeObjectURL = vi.fn((u: string) => void revoked.push(u));
  });

  it('loads each avatar once, shares a load for one token and replaces the letter avatar', async () => {
    fx.svc.routes['GET /api/dm/threads'] = {
      json: {
        threads: [
          direct('a', { peerAvatarUrl: 'k1' }),
          direct('b', { peerAvatarUrl: 'k1' }),
          { id: 'g', kind: 'group', title: 'G', avatarUrl: 'v1' },
        ],
      },
    };
    fx.svc.routes['GET /api/org/directory/avatar'] = { bytes: png };
    fx.svc.routes['GET /api/dm/threads/image'] = { bytes: png };
    openDmPanel(fx.app);
    await settle(20);
    expect(fx.svc.to('GET', '/api/org/directory/avatar')).toHaveLength(1);
    expect(fx.svc.to('GET', '/api/org/directory/avatar')[0].params.get('key')).toBe('k1');
    expect(fx.svc.to('GET', '/api/dm/threads/image')[0].params.get('thread')).toBe('g');
    const imgs = Array.from(fx.app.querySelectorAll<HTMLImageElement>('#dmthreads img.dm-ava'));
    expect(imgs.map((i) => i.getAttribute('src'))).toEqual(['blob:img-1', 'blob:img-1', 'blob:img-2']);
    expect(imgs[2].className).toBe('dm-ava group');
  });

  it('remembers a failed avatar until the reset', async () => {
    fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [direct('a', { peerName: 'kim', peerAvatarUrl: 'k1' })] } };
    fx.svc.routes['GET /api/org/directory/avatar'] = { status: 404, json: {} };
    openDmPanel(fx.app);
    await settle(20);
    onDmEvent('');
    await settle(20);
    expect(fx.svc.to('GET', '/api/org/directory/avatar')).toHaveLength(1);
    expect(fx.app.querySelector('#dmthreads .dm-ava-fallback')?.textContent).toBe('K');
    resetDm();
    openDmPanel(fx.app);
    await settle(20);
    expect(fx.svc.to('GET', '/api/org/directory/avatar')).toHaveLength(2);
  });

  it('revokes an image that arrives after a workspace switch', async () => {
    const img = deferred<Answer>();
    fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [direct('a', { peerAvatarUrl: 'k1' })] } };
    fx.svc.routes['GET /api/org/directory/avatar'] = () => img.promise;
    openDmPanel(fx.app);
    await settle();
    fx.session.ws = 'ws-2';
    resetDm();
    img.resolve({ bytes: png });
    await settle();
    expect(made).toEqual(['blob:img-1']);
    expect(revoked).toEqual(['blob:img-1']);
    expect(dm.imageCache.size).toBe(0);
  });
});

describe('formatMessageTime', () => {
  it('shows hour and minute today and the date on other days', () => {
    const now = new Date(2026, 0, 5, 18, 0);
    const today = new Date(2026, 0, 5, 9, 7).toISOString();
    const other = new Date(2026, 0, 4, 9, 7).toISOString();
    expect(formatMessageTime(today, now)).toMatch(/09.07/);
    expect(formatMessageTime(other, now)).toMatch(/1.*4/);
    expect(formatMessageTime('', now)).toBe('');
  });
});
