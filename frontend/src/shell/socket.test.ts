import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket, tokenFor } from './testing';

import { testHost as host } from '../core/__mocks__/bridge';
vi.mock('../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);
vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0) as unknown as number);
vi.stubGlobal('cancelAnimationFrame', (h: number) => clearTimeout(h));

(await import('./login')).installLogin((await import('./scopes')).pageScope);
(await import('../conversations/install')).installChat();
const socket = await import('./socket');
const { page, resetPageState } = await import('./state');
const { renderMainLayout } = await import('./layout');
const { finishReveals, clearStreams } = await import('../conversations/chatRender');
const { cacheGet } = await import('../core/swrCache');
const { openConversation, sendChat } = await import('../conversations/chatView');
const { endWorkspaceScope } = await import('./scopes');
const { parseChatChunk, parseConvoList, handleSocketMessage, connectMainSocket, detachMainSocket } = socket;

const ME = 'u-me';

function signedIn(): void {
  resetPageState();
  page.jwt = 'session';
  page.orgId = 'org1';
  page.wsName = 'Acme';
  page.myUid = ME;
  page.currentConvoId = 'c1';
  renderMainLayout();
}

function bubbles(): string[] {
  finishReveals();
  return [...document.querySelectorAll('#msgs .msg')].map((b) => b.textContent ?? '');
}
const step = () => document.getElementById('step')!.textContent;

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  FakeSocket.all = [];
  host.calls = [];
  host.failures = {};
  host.answers = { get_worker_token: tokenFor(ME) };
  clearStreams();
  detachMainSocket();
  signedIn();
});

describe('frame parsers refuse what fails their type checks', () => {
  it.each([
    [
      'a title that is a number',
      {
        type: 'convo_list',
        conversations: [
          { id: 'a', title: 'x' },
          { id: 'b', title: 3 },
        ],
      },
    ],
    ['conversations not a list', { type: 'convo_list', conversations: {} }],
    ['an entry that is no object', { type: 'convo_list', conversations: ['a'] }],
    ['another type', { type: 'convo_lists', conversations: [] }],
  ])('convo_list: %s', (_name, msg) => {
    expect(parseConvoList(msg)).toBeNull();
  });

  it('convo_list keeps only id and title', () => {
    expect(parseConvoList({ type: 'convo_list', conversations: [{ id: 'a', title: 'A', extra: 1 }] })).toEqual({
      type: 'convo_list',
      conversations: [{ id: 'a', title: 'A' }],
    });
  });

  it.each([
    ['done as the text "true"', { done: 'true' }],
    ['a numeric delta', { delta: 5 }],
    ['a null stream id', { streamId: null }],
    ['no conversation id', { conversationId: undefined }],
  ])('chat_chunk: %s', (_name, extra) => {
    expect(parseChatChunk({ type: 'chat_chunk', conversationId: 'c1', ...extra })).toBeNull();
  });

  it('chat_chunk fills absent fields and keeps only string sender fields', () => {
    expect(parseChatChunk({ type: 'chat_chunk', conversationId: 'c1', from: 7, uid: 'u' })).toEqual({
      type: 'chat_chunk',
      conversationId: 'c1',
      streamId: '',
      delta: '',
      done: false,
      uid: 'u',
    });
  });
});

describe('dispatch', () => {
  it('a refused convo_list leaves the shown list unchanged', () => {
    handleSocketMessage({ type: 'convo_list', conversations: [{ id: 'a', title: 'First' }] });
    handleSocketMessage({ type: 'convo_list', conversations: [{ id: 'b', title: 2 }] });
    expect(document.getElementById('convos')!.textContent).toBe('First');
    expect(cacheGet('org1', 'convos')).toEqual([{ id: 'a', title: 'First' }]);
  });

  it('streams my chunks into one bubble; other users, other conversations and done chunks show nothing', () => {
    handleSocketMessage({ type: 'agent_step', conversationId: 'c1', uid: ME, text: 'reading' });
    expect(step()).toBe('reading');
    handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', streamId: 's', delta: 'Hel', uid: ME });
    expect(step()).toBe('');
    handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', streamId: 's', delta: 'lo' });
    handleSocketMessage({ type: 'chat_chunk', conversationId: 'c2', streamId: 's', delta: 'X', uid: ME });
    handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', streamId: 's', delta: 'Y', uid: 'other' });
    handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', streamId: 's', delta: 'Z', done: true });
    handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', streamId: 's', delta: 'W', done: 'true' });
    expect(bubbles()).toEqual(['Hello']);
  });

  it('replies without a stream id each get their own bubble', () => {
    for (const text of ['first', 'second']) {
      handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', delta: text, uid: ME });
      handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', done: true, uid: ME });
    }
    expect(bubbles()).toEqual(['first', 'second']);
  });

  it('a reply whose bubble left the list (the list was drawn anew) goes on where it can be seen', () => {
    handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', streamId: 's', delta: 'Hel', uid: ME });
    renderMainLayout();
    handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', streamId: 's', delta: 'lo', uid: ME });
    expect(bubbles()).toEqual(['Hello']);
  });

  // A reply of c1 streams while the user opens c2. The next reply, with the
  // same (empty) stream id, comes in c2, or in c1 opened again after the first
  // one ended: either way it gets a bubble of its own.
  it.each([
    ['c2, the first reply ended while c2 was shown', true, 'c2', ['q', 'B']],
    ['c2, the end of the first reply never came', false, 'c2', ['q', 'B']],
    ['c1 opened again, the first reply ended while c2 was shown', true, 'c1', ['q', 'A-part rest', 'B']],
  ])('a reply of a conversation left while it streamed stays out of the next one: %s', (_, ended, next, shown) => {
    handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', delta: 'A-part ', uid: ME });
    page.requestedConvoId = 'c2';
    handleSocketMessage({ type: 'convo_history', conversationId: 'c2', messages: [{ role: 'user', text: 'q' }] });
    handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', delta: 'rest', uid: ME });
    if (ended) handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', done: true, uid: ME });
    if (next === 'c1') {
      page.requestedConvoId = 'c1';
      const messages = [
        { role: 'user', text: 'q' },
        { role: 'assistant', text: 'A-part rest' },
      ];
      handleSocketMessage({ type: 'convo_history', conversationId: 'c1', messages });
    }
    handleSocketMessage({ type: 'chat_chunk', conversationId: next, delta: 'B', uid: ME });
    expect(bubbles()).toEqual(shown);
  });

  // Replies of this user in several conversations at once: each keeps every
  // piece, whichever conversation is on screen; an end or a new message
  // ends only its own conversation's reply.
  const chunk = (conversationId: string, delta: string, extra: Record<string, unknown> = {}) =>
    handleSocketMessage({ type: 'chat_chunk', conversationId, delta, uid: ME, ...extra });
  const show = (id: string, messages: { role: string; text: string }[] = []) => {
    openConversation(id);
    handleSocketMessage({ type: 'convo_history', conversationId: id, messages });
  };
  const write = (text: string) => {
    (document.getElementById('inp') as HTMLTextAreaElement).value = text;
    sendChat();
  };
  it.each<[string, () => void, string[]]>([
    [
      'the end of a reply in c1 while c2 shows its own reply with the same empty id',
      () => {
        chunk('c1', 'A-part ');
        show('c2', [{ role: 'user', text: 'q' }]);
        chunk('c2', 'B1 ');
        chunk('c1', '', { done: true });
        chunk('c2', 'B2');
      },
      ['q', 'B1 B2'],
    ],
    [
      'an end without uid for another conversation, same stream id',
      () => {
        chunk('c1', 'Hel', { streamId: 's' });
        handleSocketMessage({ type: 'chat_chunk', conversationId: 'c2', streamId: 's', done: true });
        chunk('c1', 'lo', { streamId: 's' });
      },
      ['Hello'],
    ],
    [
      'pieces that came while another conversation was shown',
      () => {
        chunk('c1', 'P1 ');
        show('c2');
        chunk('c1', 'P2 ');
        chunk('c1', 'P3 ');
        show('c1', [{ role: 'user', text: 'q' }]);
        expect(bubbles()).toEqual(['q', 'P1 P2 P3']);
        chunk('c1', 'P4');
      },
      ['q', 'P1 P2 P3 P4'],
    ],
    [
      'a reply whose end never came, then the next message in the same conversation',
      () => {
        write('q1');
        chunk('c1', 'A-part ');
        write('q2');
        chunk('c1', 'B');
      },
      ['q1', 'A-part', 'q2', 'B'],
    ],
  ])('replies in several conversations: %s', (_name, events, shown) => {
    connectMainSocket(tokenFor(ME), true);
    FakeSocket.last().open();
    show('c1');
    events();
    expect(bubbles()).toEqual(shown);
  });

  it('a workspace switch forgets the replies still streaming in the conversations not shown', () => {
    connectMainSocket(tokenFor(ME), true);
    FakeSocket.last().open();
    show('c1');
    chunk('c2', 'old ');
    endWorkspaceScope();
    connectMainSocket(tokenFor(ME), true);
    FakeSocket.last().open();
    show('c2');
    chunk('c2', 'new');
    expect(bubbles()).toEqual(['new']);
  });

  it("another user's end of a stream does not end mine", () => {
    handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', streamId: 's', delta: 'Hel', uid: ME });
    handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', streamId: 's', done: true, uid: 'other' });
    handleSocketMessage({ type: 'chat_chunk', conversationId: 'c1', streamId: 's', delta: 'lo', uid: ME });
    expect(bubbles()).toEqual(['Hello']);
  });

  it("result: another user's is dropped, mine for another conversation is shown", () => {
    handleSocketMessage({ type: 'result', conversationId: 'c1', uid: 'other', result: { text: 'theirs' } });
    handleSocketMessage({ type: 'result', conversationId: 'c9', uid: ME, result: { message: 'mine' } });
    handleSocketMessage({ type: 'result', conversationId: 'c1', error: 'failed' });
    expect(bubbles()).toEqual(['mine', 'failed']);
  });

  it('error and quota messages become bot bubbles; an error without message only clears the step line', () => {
    handleSocketMessage({ type: 'agent_step', conversationId: 'c1', text: 'x' });
    handleSocketMessage({ type: 'error' });
    expect(step()).toBe('');
    handleSocketMessage({ type: 'error', message: 'boom' });
    handleSocketMessage({ type: 'quota_exceeded' });
    expect(bubbles()).toEqual(['오류: boom', '사용 한도가 초과되었습니다. 결제 후 계속 이용할 수 있습니다.']);
  });

  it('offers a notification unless the message is attributed to another user', () => {
    const notify = vi.fn();
    const offered = socket.socketEvents.notify.event(({ title, body, conversationId }) => notify(title, body, conversationId));
    handleSocketMessage({ type: 'chat', conversationId: 'c1', uid: 'other', text: 'secret' });
    handleSocketMessage({ type: 'task_result', result: { text: 'done' } });
    handleSocketMessage({ type: 'chat', conversationId: 'c1', uid: ME, text: 'hi' });
    expect(notify.mock.calls).toEqual([
      ['Acme', 'done', 'c1'],
      ['Acme', 'hi', 'c1'],
    ]);
    offered.dispose();
  });

  it('convo_created: adopted only while awaited; nc_ ids are not adopted but the list is asked for', () => {
    connectMainSocket(tokenFor(ME), true);
    const ws = FakeSocket.last();
    ws.open();
    ws.sent = [];
    page.currentConvoId = '';
    page.awaitingUntil = Date.now() + 60_000;
    handleSocketMessage({ type: 'convo_created', id: 'nc_tmp' });
    expect(page.currentConvoId).toBe('');
    handleSocketMessage({ type: 'convo_created', id: 'c7', uid: ME });
    expect([page.currentConvoId, page.awaitingUntil]).toEqual(['c7', 0]);
    handleSocketMessage({ type: 'convo_created', id: 'c8' });
    expect(page.currentConvoId).toBe('c7');
    expect(ws.sentTypes()).toEqual(['convo_list', 'convo_list', 'convo_list']);
  });

  it('convo_history: only for the requested conversation, cached, and not redrawn when equal to the cache', () => {
    page.requestedConvoId = 'c2';
    handleSocketMessage({ type: 'convo_history', conversationId: 'c3', messages: [{ role: 'user', text: 'no' }] });
    expect(bubbles()).toEqual([]);
    const messages = [
      { role: 'user', text: 'q' },
      { role: 'assistant', text: 'a', fromLabel: 'Sales' },
    ];
    handleSocketMessage({ type: 'convo_history', conversationId: 'c2', messages });
    expect(page.currentConvoId).toBe('c2');
    expect(bubbles()).toEqual(['q', 'Salesa']);
    expect(cacheGet('org1', 'hist:c2')).toEqual([
      { role: 'user', text: 'q' },
      { role: 'bot', text: 'a', fromLabel: 'Sales' },
    ]);
    page.cachedHistoryText = JSON.stringify(cacheGet('org1', 'hist:c2'));
    document.getElementById('msgs')!.innerHTML = '<div class="msg">kept</div>';
    handleSocketMessage({ type: 'convo_history', conversationId: 'c2', messages });
    expect(bubbles()).toEqual(['kept']);
  });

  it('launcher state: hello without status.desktopOnline changes nothing; offline clears the version', () => {
    handleSocketMessage({ type: 'desktop_status', online: true, launcherVersion: '2.1' });
    handleSocketMessage({ type: 'hello', status: { launcherVersion: '9' } });
    expect([page.launcherOnline, page.launcherVersion]).toEqual([true, '2.1']);
    handleSocketMessage({ type: 'hello', status: { desktopOnline: false } });
    expect([page.launcherOnline, page.launcherVersion]).toEqual([false, '']);
  });

  it('org_settings writes only boolean flags', () => {
    handleSocketMessage({ type: 'org_settings', autonomous: false, autoApprove: 'yes' });
    expect([localStorage.getItem('tw_set_autonomous'), localStorage.getItem('tw_set_autoApprove')]).toEqual(['0', null]);
  });
});

describe('connection', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('opens /ws/v2 with the token, registers, lists and pings with the fixed text every 15 s', () => {
    connectMainSocket('a b', false);
    const ws = FakeSocket.last();
    expect(ws.url.endsWith('/ws/v2?token=a%20b')).toBe(true);
    expect(ws.sent).toEqual([]);
    ws.open();
    expect(ws.sent).toEqual(['{"type":"register","role":"mobile"}', '{"type":"convo_list"}']);
    vi.advanceTimersByTime(14_999);
    expect(ws.sent.length).toBe(2);
    vi.advanceTimersByTime(1);
    vi.advanceTimersByTime(15_000);
    expect(ws.sent.slice(2)).toEqual(['{"type":"ping"}', '{"type":"ping"}']);
  });

  it('a close before the first open shows the sign-in screen with the connection error', () => {
    connectMainSocket(tokenFor(ME), false);
    FakeSocket.last().close();
    expect(document.querySelector('#app .login')).not.toBeNull();
    expect(document.getElementById('msg')!.textContent).toBe('연결에 실패했습니다. 다시 로그인해 주세요.');
    vi.advanceTimersByTime(5_000);
    expect(FakeSocket.all.length).toBe(1);
  });

  it('a drop after opening waits 2 s, then reconnects with a new token without redrawing the layout', async () => {
    connectMainSocket(tokenFor(ME), true);
    const first = FakeSocket.last();
    first.open();
    const shell = document.querySelector('.shell');
    first.close();
    vi.advanceTimersByTime(1_999);
    expect(FakeSocket.all.length).toBe(1);
    expect(host.commands()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.calls).toEqual([{ cmd: 'get_worker_token', args: { jwt: 'session', orgId: 'org1' } }]);
    const second = FakeSocket.last();
    expect(second).not.toBe(first);
    second.open();
    expect(second.sentTypes()).toEqual(['register', 'convo_list']);
    expect(document.querySelector('.shell')).toBe(shell);
    // The old socket's ping timer is gone: only the new one pings.
    vi.advanceTimersByTime(15_000);
    expect(first.sent.filter((s) => s.includes('ping'))).toEqual([]);
  });

  it('a failed token request on reconnection shows the sign-in screen', async () => {
    connectMainSocket(tokenFor(ME), true);
    FakeSocket.last().open();
    host.failures.get_worker_token = 'error sending request for url (x)';
    FakeSocket.last().close();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(FakeSocket.all.length).toBe(1);
    expect(document.getElementById('msg')!.textContent).toBe('연결에 실패했습니다. 다시 로그인해 주세요.');
  });

  it('a detached socket does not reconnect', async () => {
    connectMainSocket(tokenFor(ME), true);
    const ws = FakeSocket.last();
    ws.open();
    detachMainSocket();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(FakeSocket.all.length).toBe(1);
    expect(document.querySelector('.shell')).not.toBeNull();
  });
});
