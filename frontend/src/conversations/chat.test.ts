import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '../shell/testing';

vi.mock('../core/bridge', () => ({
  invokeCommand: () => Promise.reject('no host'),
  invokeHostFacility: () => Promise.reject('no host'),
  hostValue: () => undefined,
}));
vi.stubGlobal('WebSocket', FakeSocket);

const { BURST_CHARS, revealStep, revealReply, showReply, clearStreams, finishReveals } = await import('./chatRender');
const { streamedReplies } = await import('./replyRegistry');
const { sendChat, openConversation, chatViewAnswers } = await import('./chatView');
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

/** A piece of a reply in the conversation on screen, as the socket's handler
 *  passes it on. */
function appendStreamDelta(streamId: string, delta: string, from?: string): void {
  showReply(streamedReplies.piece({ convo: 'c1', streamId, delta, from, done: false })!);
}

/** Runs the animation frames requested so far, as the next frame would. */
function nextFrame(): void {
  for (const f of frames.splice(0)) f(0);
}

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

  // #msgs laid out as a 300 px high list whose content is one pixel tall per
  // two characters; scrollTop is clamped as a browser clamps it.
  function layOut(list: HTMLElement): void {
    let top = 0;
    const height = () => Math.ceil((list.textContent ?? '').length / 2);
    Object.defineProperties(list, {
      clientHeight: { get: () => 300 },
      scrollHeight: { get: height },
      scrollTop: { get: () => top, set: (v: number) => (top = Math.max(0, Math.min(v, height() - 300))) },
    });
  }

  it.each([
    ['keeps following the bottom while each frame adds 50 px', 0, 0],
    ['leaves a reader who scrolled up where they are', 20, 200],
  ])('a 9,000-character reply %s', (_name, atFrame, up) => {
    const list = msgs();
    layOut(list);
    const text = 'A line of the long reply, told in parts.\n\n'.repeat(300).slice(0, 9000);
    revealReply(text);
    let run = 0;
    let readerAt = 0;
    while (frames.length > 0) {
      nextFrame();
      if (++run === atFrame) {
        list.scrollTop -= up;
        readerAt = list.scrollTop;
      }
    }
    expect(run).toBe(90);
    if (up) expect(list.scrollTop).toBe(readerAt);
    else expect(list.scrollHeight - list.scrollTop - list.clientHeight).toBe(0);
  });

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
    nextFrame();
    const [a, b, c] = [...msgs().children];
    expect([a.textContent, b.textContent]).toEqual(['one two', 'x']);
    expect(c.querySelector('.msg-from')!.textContent).toBe('Sales');
    expect(c.querySelector('.msg-from-body')!.innerHTML).toContain('<strong>y</strong>');
  });

  it('pieces that arrive within one frame are drawn once, on that frame, at the bottom', () => {
    const list = msgs();
    Object.defineProperty(list, 'scrollHeight', { get: () => 900 });
    for (const piece of ['Hel', 'lo ', '**wor', 'ld**']) appendStreamDelta('s', piece);
    const bubble = list.lastElementChild!;
    expect([frames.length, bubble.innerHTML, list.scrollTop]).toEqual([1, '', 0]);
    nextFrame();
    expect([frames.length, bubble.innerHTML, list.scrollTop]).toEqual([0, '<p>Hello <strong>world</strong></p>', 900]);
    appendStreamDelta('s', '!');
    finishReveals(); // a conversation is opened: what has arrived is shown at once
    expect(bubble.textContent).toBe('Hello world!');
  });
});

describe('a burst of pieces', () => {
  // A reply whose pieces all arrive before one frame: numbered paragraphs,
  // one line too long for a frame, and a line of characters outside the
  // Basic Multilingual Plane (two UTF-16 units each) that no frame may cut
  // in half.
  const para = (i: number) => `Paragraph ${String(i).padStart(4, '0')} of a reply that came at once.\n\n`;
  const shapes = [
    ['paragraphs', Array.from({ length: 400 }, (_, i) => para(i)).join('')],
    ['one long line among paragraphs', para(1) + 'x'.repeat(4500) + '\n\n' + para(2)],
    ['a long line of emoji', 'a' + '\u{1F600}'.repeat(3000) + ' end'],
  ] as const;

  it.each(shapes)('%s: each frame adds a bounded share, every one a full render of a prefix', (_name, reply) => {
    for (let i = 0; i < reply.length; i += 16) appendStreamDelta('s', reply.slice(i, i + 16));
    const bubble = msgs().lastElementChild!;
    const shownTexts: string[] = [];
    while (frames.length > 0) {
      nextFrame();
      shownTexts.push(bubble.innerHTML);
    }
    expect(shownTexts.length).toBeGreaterThan(Math.floor(reply.length / BURST_CHARS));
    // Every frame is a full render of a prefix at most BURST_CHARS longer
    // than the last: one ending at a line end, or at the window's end.
    let shown = 0;
    for (const html of shownTexts) {
      const window = Math.min(reply.length, shown + BURST_CHARS);
      const ends = [window, window - 1];
      for (let nl = reply.indexOf('\n', shown); nl >= 0 && nl < window; nl = reply.indexOf('\n', nl + 1)) ends.push(nl + 1);
      // The longest such prefix: a line end and the one after it can draw the same.
      const k = ends.sort((a, b) => b - a).find((n) => n > shown && renderMarkdown(reply.slice(0, n)) === html);
      expect(k, `the frame after ${shown} characters shows a prefix`).toBeDefined();
      expect(html).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/);
      shown = k!;
    }
    expect(shown).toBe(reply.length);
  });

  // Where the first frame of a burst ends: after the last line feed within
  // its share, else at the share's end (never between the two halves of a
  // character outside the Basic Multilingual Plane).
  const firstFrames = [
    ['a line feed early in the share', 'a'.repeat(100) + '\n' + 'b'.repeat(3000), 101],
    ['two line feeds, the last near the share end', 'a\n'.repeat(10) + 'b'.repeat(1900) + '\n' + 'c'.repeat(3000), 1921],
    ['no line feed in the share', 'a'.repeat(BURST_CHARS + 500), BURST_CHARS],
    ['a pair of halves across the share end', 'a' + '\u{1F600}'.repeat(BURST_CHARS), BURST_CHARS - 1],
  ] as const;

  it.each(firstFrames)('the first frame of a burst: %s', (_name, reply, length) => {
    appendStreamDelta('s', reply);
    nextFrame();
    expect(msgs().lastElementChild!.innerHTML).toBe(renderMarkdown(reply.slice(0, length)));
  });

  it('finishing shows the rest at once, and a later piece is drawn on the next frame', () => {
    const reply = Array.from({ length: 200 }, (_, i) => para(i)).join('');
    appendStreamDelta('s', reply);
    nextFrame();
    const bubble = msgs().lastElementChild!;
    expect(bubble.children.length).toBeLessThan(200);
    finishReveals();
    expect(bubble.innerHTML).toBe(renderMarkdown(reply));
    appendStreamDelta('s', 'more');
    nextFrame();
    expect([frames.length, bubble.innerHTML]).toEqual([0, renderMarkdown(reply + 'more')]);
  });
});

describe('redrawing a growing reply', () => {
  // Pieces that change what earlier lines are: a bar line that becomes a
  // table when its delimiter arrives, a fence that turns the rest into code
  // until it closes (blank lines inside it end nothing), list items after a
  // paragraph, blank lines of spaces or carriage returns, a numbered list that
  // goes on after a blank line, bold that spans lines.
  const replies = [
    '**Summary**: sales grew.\n\n| a | b |\n|:-|-|\n| 1 | 2 | 3 |\n\n```js\nlet x = 1 < 2;\n```\n- one\n- two\nafter <b>\n\n> quote',
    'intro\n  ```\ncode\n\nstill code\n   \n```\n\n1. one\n\n2. two\n\n**bold\nacross** lines\r\n\r\n| x |\n\n|-|\n---\n\n# end',
  ];
  const cases = replies.flatMap((reply, r) => [1, 3, 7, 64].map((size) => [r, size, reply] as const));

  it.each(cases)('reply %i in pieces of %i characters ends as a full redraw would, at every frame', (_r, size, reply) => {
    for (let i = 0; i < reply.length; i += size) {
      appendStreamDelta('s', reply.slice(i, i + size));
      nextFrame();
      expect(msgs().lastElementChild!.innerHTML).toBe(renderMarkdown(reply.slice(0, i + size)));
    }
  });

  it('keeps the blocks that did not change and replaces the rest', () => {
    appendStreamDelta('s', 'first\n\nsecond');
    nextFrame();
    const bubble = msgs().lastElementChild!;
    const [first, second] = [...bubble.children];
    appendStreamDelta('s', ' grows\n\n- item');
    nextFrame();
    expect(bubble.children[0]).toBe(first);
    expect(bubble.children[1]).not.toBe(second);
    expect(bubble.innerHTML).toBe('<p>first</p><p>second grows</p><ul><li>item</li></ul>');
    appendStreamDelta('s', '\n\n```\n'); // an open fence: the tail is code now
    nextFrame();
    expect(bubble.children[0]).toBe(first);
    expect(bubble.lastElementChild!.tagName).toBe('PRE');
  });

  it.each(replies.map((reply, r) => [r, reply]))('typed-out reply %i draws the same as a full redraw on every frame', (_r, reply) => {
    revealReply(reply);
    const bubble = msgs().lastElementChild!;
    const step = revealStep(reply.length);
    for (let shown = step; frames.length > 0; shown += step) {
      nextFrame();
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
    const processing = chatViewAnswers.attachmentsReady.provide(() => false);
    sendChat();
    processing.dispose();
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
