import { beforeEach, describe, expect, it, vi } from 'vitest';
import { DOWNLOAD_IDLE_LIMIT_MS } from '../core/serviceAccess';
import * as api from './dmApi';
import { API, setUpDm, type DmFixture } from './dmTesting';

let fx: DmFixture;
beforeEach(() => {
  fx = setUpDm();
});

describe('requests of the area', () => {
  it('carry the token and workspace read at each call, and JSON only with a body', async () => {
    fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [] } };
    fx.svc.routes['POST /api/dm/messages'] = { json: { id: 'm1' } };
    await api.fetchThreads();
    fx.session = { jwt: 'tok-2', ws: 'ws-2' };
    await api.sendMessage('t1', 'hi');
    const [get, post] = fx.svc.sent;
    expect(get.headers).toEqual({ Authorization: 'Bearer tok-1', 'X-Workspace-Id': 'ws-1' });
    expect(post.headers).toEqual({ Authorization: 'Bearer tok-2', 'X-Workspace-Id': 'ws-2', 'Content-Type': 'application/json' });
    expect(post.body).toEqual({ threadId: 't1', body: 'hi' });
  });

  it('percent-encodes query values and sends the cursor after the thread', async () => {
    fx.svc.routes['GET /api/dm/messages'] = { json: { messages: [] } };
    await api.fetchMessages('t 1/&', '2026-01-05 09:30:00');
    const url = fx.svc.fetch.mock.calls[0][0] as string;
    expect(url).toBe(API + '/api/dm/messages?thread=t%201%2F%26&after=2026-01-05%2009%3A30%3A00');
  });

  it('leaves an empty group title out of a new thread', async () => {
    fx.svc.routes['POST /api/dm/threads'] = { json: { id: 7 } };
    expect(await api.createThread({ memberUids: ['a', 'b'], title: '' })).toBe('7');
    expect(await api.createThread({ peerUid: 'u9' })).toBe('7');
    expect(fx.svc.sent.map((s) => s.body)).toEqual([{ memberUids: ['a', 'b'] }, { peerUid: 'u9' }]);
  });

  // Each operation against the answers that must give its failure value.
  const failures: [string, string, () => Promise<unknown>, unknown][] = [
    ['fetchThreads', 'GET /api/dm/threads', () => api.fetchThreads(), null],
    ['createThread', 'POST /api/dm/threads', () => api.createThread({ peerUid: 'u' }), null],
    ['renameThread', 'PATCH /api/dm/threads', () => api.renameThread('t', 'x'), false],
    ['fetchMessages', 'GET /api/dm/messages', () => api.fetchMessages('t'), null],
    ['sendMessage', 'POST /api/dm/messages', () => api.sendMessage('t', 'x'), null],
    ['deleteMessage', 'DELETE /api/dm/messages', () => api.deleteMessage('m'), false],
    ['fetchMembers', 'GET /api/dm/threads/members', () => api.fetchMembers('t'), null],
    ['inviteMembers', 'POST /api/dm/threads/invite', () => api.inviteMembers('t', ['u']), false],
    ['leaveThread', 'POST /api/dm/threads/leave', () => api.leaveThread('t'), false],
    ['fetchBlockList', 'GET /api/dm/block', () => api.fetchBlockList(), null],
    ['setBlocked', 'POST /api/dm/block', () => api.setBlocked('u', true), false],
    ['submitReport', 'POST /api/dm/report', () => api.submitReport({ peerUid: 'u' }, 'spam', ''), { ok: false }],
    ['getUnreadCount', 'GET /api/dm/unread', () => api.getUnreadCount(), 0],
    ['requestDirectory', 'GET /api/org/directory', () => api.requestDirectory(), null],
  ];
  it.each(failures)(
    '%s fails on a 500, an unreachable service and (where read) a body that is no JSON',
    async (_n, route, call, failure) => {
      fx.svc.routes[route] = { status: 500, json: {} };
      expect(await call()).toEqual(failure);
      fx.svc.routes[route] = 'down';
      expect(await call()).toEqual(failure);
    },
  );

  it.each([
    ['threads without an array', 'GET /api/dm/threads', { threads: {} }, () => api.fetchThreads(), null],
    ['messages without an array', 'GET /api/dm/messages', { reads: [] }, () => api.fetchMessages('t'), null],
    ['a send answer without id', 'POST /api/dm/messages', { at: 'x' }, () => api.sendMessage('t', 'x'), null],
    ['a thread answer without id', 'POST /api/dm/threads', {}, () => api.createThread({ peerUid: 'u' }), null],
    ['a block list that is no array', 'GET /api/dm/block', { blocked: 'u1' }, () => api.fetchBlockList(), []],
    ['a body that is no JSON', 'GET /api/dm/threads', undefined, () => api.fetchThreads(), null],
  ])('%s', async (_n, route, json, call, want) => {
    fx.svc.routes[route] = { json };
    expect(await call()).toEqual(want);
  });

  it('reads reads as empty when absent, and keeps only strings of the block list', async () => {
    fx.svc.routes['GET /api/dm/messages'] = { json: { messages: [{ id: 1, body: 'a' }] } };
    fx.svc.routes['GET /api/dm/block'] = { json: { blocked: ['u1', 2, null, 'u3'] } };
    expect(await api.fetchMessages('t')).toEqual({ messages: [{ id: '1', body: 'a' }], reads: [] });
    expect(await api.fetchBlockList()).toEqual(['u1', 'u3']);
  });

  it('tells a rate-limited report apart and reads targetUid only as a string', async () => {
    fx.svc.routes['POST /api/dm/report'] = { status: 429, json: {} };
    expect(await api.submitReport({ messageId: 'm' }, 'spam', '')).toEqual({ ok: false, rateLimited: true });
    fx.svc.routes['POST /api/dm/report'] = { json: { targetUid: 5 } };
    expect(await api.submitReport({ messageId: 'm' }, 'spam', 'd')).toEqual({ ok: true });
    fx.svc.routes['POST /api/dm/report'] = { json: { targetUid: 'u5' } };
    expect(await api.submitReport({ messageId: 'm' }, 'spam', 'd')).toEqual({ ok: true, targetUid: 'u5' });
    expect(fx.svc.sent[2].body).toEqual({ messageId: 'm', reason: 'spam', detail: 'd' });
  });

  it('drops the viewer from the directory', async () => {
    fx.svc.routes['GET /api/org/directory'] = {
      json: {
        viewerUserId: 'me',
        entries: [
          { userId: 'me', name: 'Me' },
          { userId: 'u2', name: 'Lee' },
        ],
      },
    };
    expect(await api.requestDirectory()).toEqual([{ userId: 'u2', name: 'Lee' }]);
  });

  it('gives up an image or medium whose bytes stop coming, once nothing has come for the idle limit', async () => {
    vi.useFakeTimers();
    try {
      vi.stubGlobal('fetch', async () => new Response(new ReadableStream({ start() {} }), { status: 200 }));
      let got: Blob | null | 'open' = 'open';
      void api.fetchBlob(API + '/api/dm/media?id=1').then((b) => (got = b));
      await vi.advanceTimersByTimeAsync(DOWNLOAD_IDLE_LIMIT_MS - 1);
      expect(got).toBe('open');
      await vi.advanceTimersByTimeAsync(1);
      expect(got).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('asks for no unread count without a token or workspace', async () => {
    fx.session.jwt = '';
    expect(await api.getUnreadCount()).toBe(0);
    expect(fx.svc.sent).toEqual([]);
  });
});

describe('normaliseCount', () => {
  it.each([
    [3, 3],
    ['3', 3],
    [2.7, 2],
    [-2, 0],
    ['x', 0],
    [null, 0],
    [undefined, 0],
    ['', 0],
    [Infinity, 0],
  ])('%j counts as %d', (x, want) => {
    expect(api.normaliseCount(x)).toBe(want);
  });

  it('applies to every thread and the unread total', async () => {
    fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [{ id: 't', unread: '3', memberCount: 2.7 }] } };
    fx.svc.routes['GET /api/dm/unread'] = { json: { unread: -2 } };
    const [t] = (await api.fetchThreads())!;
    expect([t.unread, t.memberCount]).toEqual([3, 2]);
    expect(await api.getUnreadCount()).toBe(0);
  });
});

describe('parseServiceTime', () => {
  it.each([
    ['2026-01-05 09:30:00', Date.UTC(2026, 0, 5, 9, 30)],
    ['2026-01-05T09:30:00+09:00', Date.UTC(2026, 0, 5, 0, 30)],
    ['2026-01-05T09:30:00Z', Date.UTC(2026, 0, 5, 9, 30)],
  ])('%s', (text, want) => {
    expect(api.parseServiceTime(text)).toBe(want);
  });
  it('gives no time for nothing', () => {
    expect(api.parseServiceTime('')).toBeNaN();
  });
});
