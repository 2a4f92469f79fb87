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
const { renderMarkdown } = await import('../core/text');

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

describe('redrawing a growing reply', () => {
  // Pieces that change what earlier lines are: a bar line that becomes a
  // table when its delimiter arrives, a fence that turns the rest into code
  // until it closes, list items after a paragraph.
  const reply =
    '**Summary**: sales grew.\n\n| a | b |\n|:-|-|\n| 1 | 2 | 3 |\n\n```js\nlet x = 1 < 2;\n```\n- one\n- two\nafter <b>\n\n> quote';

  it.each([1, 3, 7, 64])('pieces of %i characters end as a full redraw would, at every step', (size) => {
    for (let i = 0; i < reply.length; i += size) {
      appendStreamDelta('s', reply.slice(i, i + size));
      expect(msgs().lastElementChild!.innerHTML).toBe(renderMarkdown(reply.slice(0, i + size)));
    }
  });

  it('keeps the blocks that did not change and replaces the rest', () => {
    appendStreamDelta('s', 'first\n\nsecond');
    const bubble = msgs().lastElementChild!;
    const [first, second] = [...bubble.children];
    appendStreamDelta('s', ' grows\n\n- item');
    expect(bubble.children[0]).toBe(first);
    expect(bubble.children[1]).not.toBe(second);
    expect(bubble.innerHTML).toBe('<p>first</p><p>second grows</p><ul><li>item</li></ul>');
    appendStreamDelta('s', '\n\n```\n');  // an open fence: the tail is code now
    expect(bubble.children[0]).toBe(first);
    expect(bubble.lastElementChild!.tagName).toBe('PRE');
  });

  it('a typed-out reply draws the same as a full redraw on every frame', () => {
    revealReply(reply);
    const bubble = msgs().lastElementChild!;
    const step = revealStep(reply.length);
    for (let shown = step; frames.length > 0; shown += step) {
      frames.shift()!(0);
      expect(bubble.innerHTML).toBe(renderMarkdown(reply.slice(0, shown)));
    }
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
