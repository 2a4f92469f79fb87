// Streamed replies driven by random sequences of what the worker and the
// user do: pieces of this user's and another user's replies in three
// conversations, with the empty and two given stream ids, with and without
// their end; whole replies and errors that end a conversation's turn; the
// user opening a conversation and writing in it, and questions asked in it
// from another device; the worker's answers to history requests, which hold
// what it keeps: the questions and the replies that are over. Everything
// goes in through the socket's handler and the chat view, as on the page;
// after every step both the registry of replies and the bubbles on screen
// are compared with a plain reference model of the replies.
import { describe, expect, it, vi } from 'vitest';
import fc from 'fast-check';
import { betweenRuns, modelRuns } from '../modelRuns';
import { FakeSocket, tokenFor } from '../shell/testing';

vi.mock('../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);

(await import('./install')).installChat();
const { streamedReplies } = await import('./replyRegistry');
const { openConversation, sendChat } = await import('./chatView');
const { renderMainLayout } = await import('../shell/layout');
const { connectMainSocket, handleSocketMessage } = await import('../shell/socket');
const { endWorkspaceScope } = await import('../shell/scopes');
const { page, resetPageState } = await import('../shell/state');

const ME = 'u-me';
const CONVOS = ['c1', 'c2', 'c3'] as const;
const STREAMS = ['', 's1', 's2'] as const;
type Convo = (typeof CONVOS)[number];

// `me` names this user in `uid`, `anon` names no sender (the worker's own
// replies), `other` is another member of the workspace.
type User = 'me' | 'anon' | 'other';
type Step =
  | { kind: 'piece'; convo: Convo; stream: string; user: User; done: boolean }
  | { kind: 'whole'; convo: Convo; type: 'chat' | 'result'; user: User }
  | { kind: 'error'; convo: Convo }
  | { kind: 'open'; convo: Convo }
  | { kind: 'history'; convo: Convo }
  | { kind: 'send' }
  | { kind: 'elsewhere'; convo: Convo };

// Most steps in the first conversation, the one shown at the start: ends,
// questions and history answers meet there often enough.
const convo = fc.oneof({ weight: 3, arbitrary: fc.constant(CONVOS[0]) }, { weight: 1, arbitrary: fc.constantFrom(CONVOS[1], CONVOS[2]) });
const user = fc.constantFrom('me' as const, 'anon' as const, 'other' as const);
// Long enough, and weighted so, that a run meets most ways a reply ends
// while its conversation is shown and while it is not, and sees the
// conversation shown again after each.
const steps: fc.Arbitrary<Step[]> = fc.array(
  fc.oneof(
    {
      weight: 8,
      arbitrary: fc.record({ kind: fc.constant('piece' as const), convo, stream: fc.constantFrom(...STREAMS), user, done: fc.boolean() }),
    },
    {
      weight: 2,
      arbitrary: fc.record({ kind: fc.constant('whole' as const), convo, type: fc.constantFrom('chat' as const, 'result' as const), user }),
    },
    { weight: 1, arbitrary: fc.record({ kind: fc.constant('error' as const), convo }) },
    { weight: 3, arbitrary: fc.record({ kind: fc.constant('open' as const), convo }) },
    { weight: 4, arbitrary: fc.record({ kind: fc.constant('history' as const), convo }) },
    { weight: 2, arbitrary: fc.record({ kind: fc.constant('send' as const) }) },
    { weight: 2, arbitrary: fc.record({ kind: fc.constant('elsewhere' as const), convo }) },
  ),
  { maxLength: 80, size: 'large' },
);

type RefReply = { convo: string; stream: string; tokens: string[]; open: boolean; after?: number };
type Kept = { role: 'user' | 'bot'; text: string };

/** What should be: every reply of this user, which are still open, and
 *  the worker's history of each conversation. */
class ReferenceReplies {
  readonly all: RefReply[] = [];
  private readonly open = new Map<string, RefReply>();
  readonly owner = new Map<string, number>(); // token -> index in `all`
  readonly kept = new Map<string, Kept[]>();
  // What the page has heard of each conversation's questions: a reply
  // that starts after the last one had its reply answers a question asked
  // elsewhere.
  private readonly asked = new Map<string, { count: number; answered: boolean }>();

  keep(convo: string, m: Kept): void {
    this.kept.set(convo, [...(this.kept.get(convo) ?? []), m]);
  }

  piece(convo: string, stream: string, token: string): void {
    const key = convo + '\n' + stream;
    let r = this.open.get(key);
    if (!r) {
      r = { convo, stream, tokens: [], open: true };
      const a = this.asked.get(convo);
      if (a) {
        r.after = a.answered ? a.count + 1 : a.count;
        this.asked.set(convo, { count: r.after, answered: true });
      }
      this.all.push(r);
      this.open.set(key, r);
    }
    r.tokens.push(token);
    this.owner.set(token, this.all.indexOf(r));
  }

  /** A whole reply: over at once, kept by the worker. */
  whole(convo: string, token: string): void {
    this.all.push({ convo, stream: '-', tokens: [token], open: false });
    this.owner.set(token, this.all.length - 1);
    this.keep(convo, { role: 'bot', text: token });
  }

  /** The reply ends; the worker keeps it unless it broke off. */
  end(convo: string, stream: string, kept: boolean): void {
    const key = convo + '\n' + stream;
    const r = this.open.get(key);
    if (!r) return;
    r.open = false;
    this.open.delete(key);
    if (kept) this.keep(convo, { role: 'bot', text: r.tokens.join(' ') });
  }

  endAll(convo: string, kept: boolean): void {
    for (const r of this.all) if (r.open && r.convo === convo) this.end(convo, r.stream, kept);
  }

  asks(convo: string, text: string, here: boolean): void {
    this.keep(convo, { role: 'user', text });
    const a = this.asked.get(convo);
    if (here && a) this.asked.set(convo, { count: a.count + 1, answered: false });
  }

  /** The page shows the worker's history of `convo`. */
  history(convo: string): void {
    const kept = this.kept.get(convo) ?? [];
    const count = kept.filter((m) => m.role === 'user').length;
    // A later question, or an answer to the reply's own, ends it.
    const answered = (after: number) =>
      kept.some((m, i) => m.role === 'bot' && kept.slice(0, i).filter((k) => k.role === 'user').length === after);
    for (const r of this.all) {
      if (!r.open || r.convo !== convo) continue;
      if (r.after === undefined) r.after = count;
      else if (count > r.after || answered(r.after)) this.end(convo, r.stream, false);
    }
    this.asked.set(convo, { count, answered: kept.length === 0 || kept[kept.length - 1].role === 'bot' });
  }
}

// Frames requested by the chat's drawing; run by hand, as the browser would
// between socket messages.
let frames: FrameRequestCallback[] = [];
vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
vi.stubGlobal('cancelAnimationFrame', () => {});

function runFrames(): void {
  for (let i = 0; i < 100 && frames.length > 0; i++) for (const f of frames.splice(0)) f(0);
}

// Each run starts in a fresh workspace: the end of the last one closed its
// socket and forgot its replies.
function start(): FakeSocket {
  frames = [];
  endWorkspaceScope();
  resetPageState();
  localStorage.clear();
  Object.assign(page, { jwt: 'j', orgId: 'o' });
  document.body.innerHTML = '<div id="app"></div>';
  renderMainLayout();
  connectMainSocket(tokenFor(ME), true);
  const ws = FakeSocket.last();
  ws.open();
  return ws;
}

const tokensOf = (text: string): string[] => text.match(/t\d+/g) ?? [];

/** The pieces each bot bubble on screen shows, in order. */
function shownBubbles(): string[][] {
  return [...document.querySelectorAll('#msgs .msg.bot')].map((b) => tokensOf(b.textContent ?? ''));
}

function checkRegistry(ref: ReferenceReplies): void {
  for (const convo of CONVOS) {
    const want = ref.all.filter((r) => r.open && r.convo === convo).map((r) => r.tokens);
    const got = streamedReplies.openIn(convo).map((r) => tokensOf(r.text));
    expect(got, `the replies still streaming in ${convo}`).toEqual(want);
  }
}

function checkScreen(ref: ReferenceReplies, shown: string): void {
  const seen = new Set<number>();
  for (const tokens of shownBubbles()) {
    if (tokens.length === 0) continue;
    const owners = new Set(tokens.map((t) => ref.owner.get(t)));
    expect(owners.has(undefined), `a bubble shows a piece of another user: ${tokens.join(' ')}`).toBe(false);
    expect(owners.size, `a bubble mixes replies: ${tokens.join(' ')}`).toBe(1);
    const i = [...owners][0]!;
    const reply = ref.all[i];
    expect(reply.convo, `a reply of ${reply.convo} shows in ${shown}`).toBe(shown);
    expect(tokens, 'a bubble shows its reply whole and in order').toEqual(reply.tokens);
    expect(seen.has(i), `a reply shows twice: ${tokens.join(' ')}`).toBe(false);
    seen.add(i);
  }
  ref.all.forEach((r, i) => {
    if (r.open && r.convo === shown) expect(seen.has(i), `the open reply ${r.tokens.join(' ')} is not on screen`).toBe(true);
  });
}

function run(list: Step[]): void {
  const ws = start();
  const ref = new ReferenceReplies();
  let shown = 'c1';
  openConversation('c1');
  let serial = 0;
  const uidOf = (u: User): Record<string, unknown> => (u === 'anon' ? {} : { uid: u === 'me' ? ME : 'u-other' });
  for (const s of list) {
    const n = ++serial;
    const token = 't' + n;
    switch (s.kind) {
      case 'piece': {
        const frame: Record<string, unknown> = { type: 'chat_chunk', conversationId: s.convo, streamId: s.stream, ...uidOf(s.user) };
        if (s.done) frame.done = true;
        else frame.delta = token + ' ';
        ws.receive(frame);
        if (s.user !== 'other') {
          if (s.done) ref.end(s.convo, s.stream, true);
          else ref.piece(s.convo, s.stream, token);
        }
        break;
      }
      case 'whole': {
        // A result shows in the conversation on screen whichever it names:
        // it is sent for that one.
        const c = s.type === 'result' ? shown : s.convo;
        const text = s.type === 'chat' ? { text: token } : { result: { text: token } };
        ws.receive({ type: s.type, conversationId: c, ...text, ...uidOf(s.user) });
        if (s.user !== 'other') {
          ref.endAll(c, true);
          ref.whole(c, token);
        }
        break;
      }
      case 'error':
        ws.receive({ type: 'error', conversationId: s.convo, message: 'failed' });
        ref.endAll(s.convo, false);
        break;
      case 'open':
        openConversation(s.convo);
        shown = s.convo;
        break;
      case 'history': {
        handleSocketMessage({ type: 'convo_history', conversationId: s.convo, messages: ref.kept.get(s.convo) ?? [] });
        if (s.convo === shown) ref.history(s.convo);
        break;
      }
      case 'send': {
        const text = 'q' + n;
        (document.getElementById('inp') as HTMLTextAreaElement).value = text;
        sendChat();
        ref.endAll(shown, true);
        ref.asks(shown, text, true);
        break;
      }
      case 'elsewhere':
        ref.asks(s.convo, 'q' + n, false);
        break;
    }
    runFrames();
    checkRegistry(ref);
    checkScreen(ref, shown);
  }
}

// What ends a reply, in each order against the conversation being shown
// again: the history it comes back with holds what the worker keeps (the
// questions, and the replies that are over), and every reply is drawn once.
// `open` shows a conversation and answers its history request at once.
type Act = { piece: string; stream?: string } | { frame: Record<string, unknown> } | { open: string; history: string[] } | { send: string };

const ENDS: [string, Act[], string[]][] = [
  [
    'a whole chat ends the reply on screen',
    [
      { piece: 'A' },
      { frame: { type: 'chat', conversationId: 'c1', text: 'W' } },
      { open: 'c2', history: [] },
      { open: 'c1', history: ['?q', 'A', 'W'] },
    ],
    ['A', 'W'],
  ],
  [
    'a whole chat ends the reply of a conversation left',
    [
      { piece: 'A' },
      { open: 'c2', history: [] },
      { frame: { type: 'chat', conversationId: 'c1', text: 'W' } },
      { open: 'c1', history: ['?q', 'A', 'W'] },
    ],
    ['A', 'W'],
  ],
  [
    'a result ends a reply with a stream id',
    [
      { piece: 'A', stream: 's1' },
      { open: 'c2', history: [] },
      { frame: { type: 'result', conversationId: 'c1', result: { text: 'W' } } },
      { open: 'c1', history: ['?q', 'A', 'W'] },
    ],
    ['A', 'W'],
  ],
  [
    'a result without a conversation ends the reply of the one on screen',
    [
      { piece: 'A' },
      { frame: { type: 'result', uid: ME, result: { message: 'W' } } },
      { open: 'c2', history: [] },
      { open: 'c1', history: ['?q', 'A', 'W'] },
    ],
    ['A', 'W'],
  ],
  [
    'another user’s whole reply ends nothing',
    [
      { piece: 'A' },
      { frame: { type: 'chat', conversationId: 'c1', uid: 'u-other', text: 'W' } },
      { piece: 'B' },
      { open: 'c2', history: [] },
      { open: 'c1', history: ['?q'] },
    ],
    ['AB'],
  ],
  [
    'an error ends the reply: the next one has a bubble of its own',
    [{ piece: 'A' }, { frame: { type: 'error', conversationId: 'c1', message: 'E' } }, { piece: 'B' }],
    ['A', '오류: E', 'B'],
  ],
  [
    'an error ends a reply of a conversation left',
    [
      { piece: 'A' },
      { open: 'c2', history: [] },
      { frame: { type: 'error', conversationId: 'c1', message: 'E' } },
      { open: 'c1', history: ['?q'] },
      { piece: 'B' },
    ],
    ['B'],
  ],
  [
    'the quota stop ends the reply on screen',
    [{ piece: 'A' }, { frame: { type: 'quota_exceeded' } }, { open: 'c2', history: [] }, { open: 'c1', history: ['?q'] }, { piece: 'B' }],
    ['B'],
  ],
  [
    'a question asked elsewhere while the reply streamed ends it',
    [{ piece: 'A' }, { open: 'c2', history: [] }, { open: 'c1', history: ['?q', 'A', '?elsewhere'] }, { piece: 'B' }],
    ['A', 'B'],
  ],
  [
    'a question asked elsewhere, the broken reply not kept',
    [{ open: 'c1', history: ['?q'] }, { piece: 'A' }, { open: 'c1', history: ['?q', '?elsewhere'] }, { piece: 'B' }],
    ['B'],
  ],
  [
    'a reply to a question asked elsewhere goes on streaming',
    [
      { open: 'c1', history: ['?q', 'R'] },
      { piece: 'A' },
      { open: 'c2', history: [] },
      { open: 'c1', history: ['?q', 'R', '?elsewhere'] },
      { piece: 'B' },
    ],
    ['R', 'AB'],
  ],
  [
    'a reply to the question sent here goes on streaming',
    [{ send: 'q' }, { piece: 'A' }, { open: 'c2', history: [] }, { open: 'c1', history: ['?q'] }, { piece: 'B' }],
    ['AB'],
  ],
  // The socket dropped the end of these replies: what follows must end them.
  [
    'a new question ends a reply with a stream id whose end never came',
    [
      { piece: 'A', stream: 's1' },
      { send: 'q2' },
      { piece: 'B', stream: 's2' },
      { frame: { type: 'chat_chunk', conversationId: 'c1', streamId: 's2', done: true } },
      { open: 'c2', history: [] },
      { open: 'c1', history: ['?q', 'A', '?q2', 'B'] },
    ],
    ['A', 'B'],
  ],
  ...(['s1', ''] as const).map((stream): [string, Act[], string[]] => [
    `a history that holds its answer ends a reply ${stream ? 'with' : 'without'} a stream id whose end never came`,
    [
      { piece: 'A', stream },
      { open: 'c2', history: [] },
      { open: 'c1', history: ['?q', 'A'] },
    ],
    ['A'],
  ]),
  [
    'a history that holds the answer of its question ends the reply; the next question’s reply goes on',
    [
      { piece: 'A', stream: 's1' },
      { send: 'q2' },
      { piece: 'B', stream: 's1' },
      { open: 'c2', history: [] },
      { open: 'c1', history: ['?q', 'A', '?q2'] },
      { piece: 'C', stream: 's1' },
    ],
    ['A', 'BC'],
  ],
  [
    'a done piece ends the reply',
    [
      { piece: 'A' },
      { frame: { type: 'chat_chunk', conversationId: 'c1', done: true } },
      { open: 'c2', history: [] },
      { open: 'c1', history: ['?q', 'A'] },
    ],
    ['A'],
  ],
];

describe('what ends a reply, each order drawn once after switching away and back', () => {
  it.each(ENDS)('%s', (_name, acts, bubbles) => {
    const ws = start();
    openConversation('c1');
    handleSocketMessage({ type: 'convo_history', conversationId: 'c1', messages: [{ role: 'user', text: 'q' }] });
    for (const a of acts) {
      if ('piece' in a) ws.receive({ type: 'chat_chunk', conversationId: 'c1', streamId: a.stream ?? '', delta: a.piece, uid: ME });
      else if ('frame' in a) ws.receive(a.frame);
      else if ('send' in a) {
        (document.getElementById('inp') as HTMLTextAreaElement).value = a.send;
        sendChat();
      } else {
        openConversation(a.open);
        const messages = a.history.map((t) => (t.startsWith('?') ? { role: 'user', text: t.slice(1) } : { role: 'bot', text: t }));
        handleSocketMessage({ type: 'convo_history', conversationId: a.open, messages });
      }
      runFrames();
    }
    expect([...document.querySelectorAll('#msgs .msg.bot')].map((b) => b.textContent)).toEqual(bubbles);
  });
});

describe('streamed replies, random sequences', () => {
  // A failure prints the shortest failing sequence fast-check finds.
  it('each reply holds its own pieces in order and shows once, whole, only in its conversation, never another user’s', async () => {
    await fc.assert(
      fc.asyncProperty(steps, async (list) => {
        run(list);
        await betweenRuns();
      }),
      modelRuns('streamed replies', { seed: 30_112, numRuns: 300 }),
    );
  }, 300_000);
});
