// Streamed replies driven by random sequences of what the worker and the
// user do: pieces of this user's and another user's replies in three
// conversations, with the empty and two given stream ids, with and without
// their end; the user opening a conversation and writing in it; the
// worker's answers to history requests. Everything goes in through the
// socket's handler and the chat view, as on the page; after every step both
// the registry of replies and the bubbles on screen are compared with a
// plain reference model of the replies.
import { describe, expect, it, vi } from 'vitest';
import fc from 'fast-check';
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
type Step =
  | { kind: 'piece'; convo: Convo; stream: string; user: 'me' | 'anon' | 'other'; done: boolean }
  | { kind: 'open'; convo: Convo }
  | { kind: 'history'; convo: Convo }
  | { kind: 'send' };

const steps: fc.Arbitrary<Step[]> = fc.array(
  fc.oneof(
    {
      weight: 8,
      arbitrary: fc.record({
        kind: fc.constant('piece' as const),
        convo: fc.constantFrom(...CONVOS),
        stream: fc.constantFrom(...STREAMS),
        user: fc.constantFrom('me' as const, 'anon' as const, 'other' as const),
        done: fc.boolean(),
      }),
    },
    { weight: 2, arbitrary: fc.record({ kind: fc.constant('open' as const), convo: fc.constantFrom(...CONVOS) }) },
    { weight: 2, arbitrary: fc.record({ kind: fc.constant('history' as const), convo: fc.constantFrom(...CONVOS) }) },
    { weight: 1, arbitrary: fc.record({ kind: fc.constant('send' as const) }) },
  ),
  { maxLength: 30 },
);

/** What should be: every reply of this user, and which are still open. */
class ReferenceReplies {
  readonly all: { convo: string; tokens: string[]; open: boolean }[] = [];
  private readonly open = new Map<string, { convo: string; tokens: string[]; open: boolean }>();
  readonly owner = new Map<string, number>(); // token -> index in `all`

  piece(convo: string, stream: string, token: string): void {
    const key = convo + '\n' + stream;
    let r = this.open.get(key);
    if (!r) {
      r = { convo, tokens: [], open: true };
      this.all.push(r);
      this.open.set(key, r);
    }
    r.tokens.push(token);
    this.owner.set(token, this.all.indexOf(r));
  }

  end(convo: string, stream: string): void {
    const key = convo + '\n' + stream;
    const r = this.open.get(key);
    if (r) r.open = false;
    this.open.delete(key);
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
  const sentIn = new Map<string, string[]>();
  let shown = 'c1';
  openConversation('c1');
  let serial = 0;
  for (const s of list) {
    const n = ++serial;
    switch (s.kind) {
      case 'piece': {
        const token = 't' + n;
        const frame: Record<string, unknown> = { type: 'chat_chunk', conversationId: s.convo, streamId: s.stream };
        if (s.user !== 'anon') frame.uid = s.user === 'me' ? ME : 'u-other';
        if (s.done) frame.done = true;
        else frame.delta = token + ' ';
        ws.receive(frame);
        if (s.user !== 'other') {
          if (s.done) ref.end(s.convo, s.stream);
          else ref.piece(s.convo, s.stream, token);
        }
        break;
      }
      case 'open':
        openConversation(s.convo);
        shown = s.convo;
        break;
      case 'history': {
        const messages = (sentIn.get(s.convo) ?? []).map((text) => ({ role: 'user', text }));
        handleSocketMessage({ type: 'convo_history', conversationId: s.convo, messages });
        break;
      }
      case 'send': {
        const text = 'q' + n;
        (document.getElementById('inp') as HTMLTextAreaElement).value = text;
        sendChat();
        sentIn.set(shown, [...(sentIn.get(shown) ?? []), text]);
        ref.end(shown, '');
        break;
      }
    }
    runFrames();
    checkRegistry(ref);
    checkScreen(ref, shown);
  }
}

describe('streamed replies, random sequences', () => {
  // A fixed seed: the same few hundred sequences on every run; a failure
  // prints the shortest failing sequence fast-check finds.
  it('each reply holds its own pieces in order and shows once, whole, only in its conversation, never another user’s', () => {
    fc.assert(
      fc.property(steps, (list) => run(list)),
      { seed: 30_112, numRuns: 300 },
    );
  });
});
