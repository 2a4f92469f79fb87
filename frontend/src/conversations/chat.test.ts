import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '../shell/testing';

vi.mock('../core/bridge', () => ({
  invokeCommand: () => Promise.reject('no host'),
  invokeHostFacility: () => Promise.reject('no host'),
  hostValue: () => undefined,
}));
vi.stubGlobal('WebSocket', FakeSocket);

const { revealStep, revealReply, appendStreamDelta, clearStreams, finishReveals } = await import('./chatRender');
const { sendChat, openConversation, configureChatView } = await import('./chatView');
const { renderMainLayout } = await import('../shell/layout');
const { connectMainSocket, detachMainSocket } = await import('../shell/socket');
const { page, resetPageState } = await import('../shell/state');
const { cachePut } = await import('../core/swrCache');

const msgs = () => document.getElementById('msgs')!;
let frames: FrameRequestCallback[];

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  detachMainSocket();
  resetPageState();
  clearStreams();
  page.jwt = 'j';
  page.orgId = 'o';
  renderMainLayout();
});
afterEach(() => finishReveals());

function openSocket(): FakeSocket {
  connectMainSocket('t', true);
  const ws = FakeSocket.last();
  ws.open();
  ws.sent = [];
  return ws;
}

describe('typed-out reveal', () => {
  it.each([
    [1800, 20],
    [100, 2],
    [3, 2],
    [20_000, 223],
  ])('a reply of %i characters grows %i per frame', (n, step) => expect(revealStep(n)).toBe(step));

  it('reveals over frames and finishes at once when asked', () => {
    revealReply('x'.repeat(100));
    const bubble = msgs().lastElementChild!;
    frames.shift()!(0);
    expect(bubble.textContent).toBe('xx');
    frames.shift()!(0);
    expect(bubble.textContent).toBe('xxxx');
    finishReveals();
    expect(bubble.textContent).toBe('x'.repeat(100));
    revealReply('');
    expect(msgs().children.length).toBe(1);
  });
});

describe('streamed replies', () => {
  it('the first piece decides the sender label; the product name shows none', () => {
    appendStreamDelta('a', 'one ');
    appendStreamDelta('a', 'two', 'Sales');
    appendStreamDelta('b', 'x', 'ORNAVE');
    appendStreamDelta('c', '**y**', 'Sales');
    const [a, b, c] = [...msgs().children];
    expect([a.textContent, b.textContent]).toEqual(['one two', 'x']);
    expect(c.querySelector('.msg-from')!.textContent).toBe('Sales');
    expect(c.querySelector('.msg-from-body')!.innerHTML).toContain('<strong>y</strong>');
  });
});

describe('sending', () => {
  it('sends the chat frame with its fields in order and waits for a new conversation', () => {
    const ws = openSocket();
    const inp = document.getElementById('inp') as HTMLTextAreaElement;
    inp.value = '  hello  ';
    sendChat();
    const frame = JSON.parse(ws.sent[0]);
    expect(Object.keys(frame)).toEqual(['type', 'id', 'text', 'orgId', 'deptId', 'conversationId', 'issuedAt']);
    expect([frame.type, frame.text, frame.orgId, frame.conversationId]).toEqual(['chat', 'hello', 'o', '']);
    expect(page.awaitingUntil - frame.issuedAt).toBe(60_000);
    expect([inp.value, msgs().lastElementChild!.className]).toEqual(['', 'msg mine']);
    expect(document.getElementById('step')!.textContent).toBe('생각 중');
  });

  it('a closed socket or an attachment still processing keeps the text and sends nothing', () => {
    const inp = document.getElementById('inp') as HTMLTextAreaElement;
    inp.value = 'hi';
    sendChat();
    const ws = openSocket();
    configureChatView({ attachmentsReady: () => false });
    sendChat();
    configureChatView({ attachmentsReady: () => true });
    expect([inp.value, ws.sent]).toEqual(['hi', []]);
  });

  it('opening a conversation shows the cached history and asks for the real one', () => {
    const ws = openSocket();
    cachePut('o', 'hist:c5', [{ role: 'user', text: 'old q' }]);
    openConversation('c5');
    expect([page.currentConvoId, page.requestedConvoId, msgs().textContent]).toEqual(['c5', 'c5', 'old q']);
    expect(ws.sent).toEqual(['{"type":"convo_history","conversationId":"c5"}']);
    openConversation('c6');
    expect(msgs().querySelectorAll('.msg-skel .sk.sk-line').length).toBe(3);
  });
});
