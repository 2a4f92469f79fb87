import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '../shell/testing';
import { OnboardingSession, parseEditProposal, parseOrgProposal } from './onboardingSession';

vi.stubGlobal('WebSocket', FakeSocket);

const flush = () => new Promise((r) => setTimeout(r, 0));
const sentFrames = (s: FakeSocket) => s.sent.map((x) => JSON.parse(x) as Record<string, unknown>);

let token: string | null;
let chunks: { texts: string[]; streaming: boolean }[];
let proposals: unknown[];
let steps: string[][];

function session(): OnboardingSession {
  const s = new OnboardingSession(
    async () => token,
    'ws-1',
    (t) => 'wss://worker/ws/v2?token=' + t,
  );
  s.onChunk((m, streaming) => chunks.push({ texts: m.map((x) => x.role + ':' + x.text), streaming }));
  s.onProposal((p) => proposals.push(p));
  s.onEditProposal((p) => proposals.push(p));
  s.onStep((x) => steps.push(x));
  return s;
}

async function opened(s: OnboardingSession): Promise<FakeSocket> {
  s.connect();
  await flush();
  const ws = FakeSocket.last();
  ws.open();
  return ws;
}

beforeEach(() => {
  FakeSocket.all = [];
  token = 'tok';
  chunks = [];
  proposals = [];
  steps = [];
});
afterEach(() => vi.useRealTimers());

describe('parsing proposals', () => {
  it('keeps the first 12 departments and 4 agents each, with defaults for missing fields', () => {
    const departments = Array.from({ length: 15 }, (_, i) => ({ name: 'D' + i, tempId: 't' + i }));
    departments[0] = { name: 'Sales', tempId: 't0', agents: Array.from({ length: 6 }, (_, i) => ({ name: 'A' + i })) } as never;
    const p = parseOrgProposal({
      proposal: { industry: 'retail', departments: [...departments.slice(0, 1), null, ...departments.slice(1)] },
    })!;
    expect(p.departments).toHaveLength(12);
    expect(p.departments[0].agents.map((a) => a.name)).toEqual(['A0', 'A1', 'A2', 'A3']);
    expect(p.departments[1]).toEqual({ tempId: null, name: '', parentTempId: null, leadPrompt: '', agents: [] });
    expect(parseOrgProposal({ departments: [] })).toEqual({ industry: '', departments: [] });
    expect(parseOrgProposal({ proposal: { departments: 'x' } })).toBeNull();
  });

  it.each([
    [
      'invalid entries are skipped',
      { edits: [{ op: 'merge', deptId: 'a' }, { op: 'rename' }, { op: 'delete', deptId: 'b', newName: 3 }] },
      { edits: [{ op: 'delete', deptId: 'b', deptName: '' }] },
    ],
    [
      'the edits of a proposal object',
      { proposal: { edits: [{ op: 'rename', deptId: 'a', deptName: 'A', newName: 'B' }] } },
      { edits: [{ op: 'rename', deptId: 'a', deptName: 'A', newName: 'B' }] },
    ],
    [
      '24 invalid entries hide valid ones after them',
      { edits: [...Array(24).fill({ op: 'x', deptId: 'a' }), { op: 'move', deptId: 'a' }] },
      null,
    ],
    ['not a list', { edits: {} }, null],
  ])('edit proposal: %s', (_n, message, expected) => {
    expect(parseEditProposal(message)).toEqual(expected);
  });
});

describe('connection', () => {
  it('queues a message sent before the socket opens and sends it with the conversation id', async () => {
    const s = session();
    s.connect();
    s.send('  we sell bread  ');
    await flush();
    const ws = FakeSocket.last();
    expect(ws.url).toBe('wss://worker/ws/v2?token=tok');
    expect(ws.sent).toEqual([]);
    ws.open();
    const [frame] = sentFrames(ws);
    expect(frame).toEqual({ type: 'chat', deptId: '__onboarding__', text: 'we sell bread', conversationId: s.getConversationId() });
    expect(s.getConversationId()).toMatch(/^ob-[0-9a-z]{8}$/);
    expect(chunks[0]).toEqual({ texts: ['user:we sell bread'], streaming: false });
  });

  it('reconnects after 1, 3 and 7 s, then stays quiet until the next send', async () => {
    vi.useFakeTimers();
    token = null;
    const s = session();
    s.connect();
    for (const delay of [1000, 3000, 7000]) {
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(FakeSocket.all).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
    }
    await vi.advanceTimersByTimeAsync(60_000);
    expect(vi.getTimerCount()).toBe(0);
    token = 'tok';
    s.send('hello');
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeSocket.all).toHaveLength(1);
  });

  it('a close while the token is awaited wins: no socket is opened', async () => {
    let give: (t: string) => void = () => {};
    const s = new OnboardingSession(
      () => new Promise((r) => (give = r)),
      'ws-1',
      (t) => 'wss://w/?token=' + t,
    );
    s.connect();
    s.close();
    give('tok');
    await flush();
    expect(FakeSocket.all).toHaveLength(0);
  });

  it('a second connect while the token is awaited opens no second socket', async () => {
    const s = session();
    s.connect();
    s.connect();
    await flush();
    expect(FakeSocket.all).toHaveLength(1);
  });

  it('pings every 15 s while open, and close keeps the conversation for a later connect', async () => {
    vi.useFakeTimers();
    const s = session();
    const ws = await (async () => {
      s.connect();
      await vi.advanceTimersByTimeAsync(0);
      FakeSocket.last().open();
      return FakeSocket.last();
    })();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(ws.sent).toEqual(['{"type":"ping"}']);
    const id = s.getConversationId();
    s.send('hi');
    s.close();
    expect(ws.onclose).toBeNull();
    s.connect();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.getConversationId()).toBe(id);
    expect(s.getMessages().map((m) => m.text)).toEqual(['hi']);
  });
});

describe('receiving', () => {
  it('streams deltas into one assistant message and ends on done, also of another stream id', async () => {
    const s = session();
    const ws = await opened(s);
    const id = s.getConversationId();
    ws.receive({ type: 'chat_chunk', conversationId: id, streamId: 's1', delta: 'Hel' });
    ws.receive({ type: 'chat_chunk', conversationId: id, streamId: 's1', delta: 'lo' });
    ws.receive({ type: 'chat_chunk', conversationId: 'other', streamId: 's1', delta: 'X' });
    ws.receive({ type: 'chat_chunk', streamId: 's1', delta: 'Y' });
    ws.receive('not json');
    expect(s.getMessages()).toEqual([{ role: 'assistant', text: 'Hello' }]);
    expect(s.isStreaming()).toBe(true);
    ws.receive({ type: 'chat_chunk', conversationId: id, streamId: 's2', done: true });
    expect(s.isStreaming()).toBe(false);
    ws.receive({ type: 'chat_chunk', conversationId: id, streamId: 's1', delta: '!' });
    expect(s.getMessages()).toEqual([{ role: 'assistant', text: 'Hello!' }]);
  });

  it('ends a stalled stream after 30 s, keeping its text', async () => {
    vi.useFakeTimers();
    const s = session();
    s.connect();
    await vi.advanceTimersByTimeAsync(0);
    const ws = FakeSocket.last();
    ws.open();
    ws.receive({ type: 'chat_chunk', conversationId: s.getConversationId(), streamId: 's', delta: 'part' });
    await vi.advanceTimersByTimeAsync(29_999);
    expect(s.isStreaming()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.isStreaming()).toBe(false);
    expect(chunks.at(-1)).toEqual({ texts: ['assistant:part'], streaming: false });
  });

  it('keeps the last five steps, takes label when there is no text, ignores blank lines', async () => {
    const s = session();
    const ws = await opened(s);
    const id = s.getConversationId();
    for (const f of [
      { label: 'one' },
      { text: null, step: 'two' },
      { status: '   ' },
      { text: 'three' },
      { text: 'four' },
      { text: 'five' },
      { text: ' six ' },
    ])
      ws.receive({ type: 'agent_step', conversationId: id, ...f });
    expect(s.getSteps()).toEqual(['two', 'three', 'four', 'five', 'six']);
  });

  it('a proposal that does not parse ends the stream and shows no card', async () => {
    const s = session();
    const ws = await opened(s);
    const id = s.getConversationId();
    ws.receive({ type: 'chat_chunk', conversationId: id, streamId: 's', delta: 'x' });
    ws.receive({ type: 'onboarding_proposal', conversationId: id, proposal: { departments: null } });
    expect([s.isStreaming(), s.getProposal(), proposals]).toEqual([false, null, []]);
    ws.receive({ type: 'onboarding_proposal', conversationId: id, industry: 'bakery', departments: [{ name: 'Ovens' }] });
    expect(s.getProposal()?.industry).toBe('bakery');
  });
});

describe('confirming', () => {
  const PROPOSAL = { industry: 'i', departments: [] };

  it('without a step it says so', async () => {
    expect(await session().confirmProposal(PROPOSAL)).toEqual({ ok: false, error: 'provisionWorkspace not wired' });
    expect(await session().applyEdits([])).toEqual({ ok: false, error: 'applyEdits not wired' });
  });

  it('a failing step keeps the proposal and sends no resync; a good one clears it and resyncs', async () => {
    const s = session();
    const ws = await opened(s);
    ws.receive({ type: 'onboarding_proposal', conversationId: s.getConversationId(), proposal: PROPOSAL });
    let answer = { ok: false, error: 'quota' };
    s.setProvisionWorkspace(async () => answer);
    expect(await s.confirmProposal(PROPOSAL)).toEqual({ ok: false, error: 'quota' });
    expect(s.getProposal()).not.toBeNull();
    expect(ws.sent).toEqual([]);
    answer = { ok: true } as typeof answer;
    await s.confirmProposal(PROPOSAL);
    expect(s.getProposal()).toBeNull();
    expect(proposals.at(-1)).toBeNull();
    expect(ws.sentTypes()).toEqual(['resync']);
  });

  it('clearing tells the view and not the agent', async () => {
    const s = session();
    const ws = await opened(s);
    ws.receive({ type: 'onboarding_edit_proposal', conversationId: s.getConversationId(), edits: [{ op: 'delete', deptId: 'd' }] });
    s.clearEditProposal();
    expect([s.getEditProposal(), proposals.at(-1), ws.sent]).toEqual([null, null, []]);
  });
});
