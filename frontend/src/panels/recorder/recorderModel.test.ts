// Random sequences of what the user and the page do to a recording (start,
// stop, Enter, open, close, sign-out, sign-in, workspace switch, the
// microphone giving up, time passing), while the recorder's commands and the
// meeting requests answer in any order, fail at random or are never answered
// (given up at the page's time limit). The native
// recorder is modelled as it behaves: each command takes effect when it is
// called, in call order; only its answer travels.
//
// Besides what each answer must agree with, the service's side holds the
// session's lifetime: a meeting is joined only while its sign-in lasts, and
// the next one is created only once the last one's leave and end are behind
// it (answered or given up), never while they are on their way or before they
// are sent.
//
// Each run starts from a fresh load of the recorder's modules, the service
// and the recorder answer only when the run lets them (fast-check's
// scheduler), and the page's time limits pass on the fake clock: no run waits
// for real time, and a failing sequence shrinks in seconds.
import fc from 'fast-check';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { betweenRuns, modelRuns } from '../../modelRuns';

// 'silent': the service takes the request and never answers.
type Outcome = 'ok' | 'down' | 'refused' | 'silent';

interface Meeting {
  id: string;
  // Its place among the creates: a later meeting is created only once this
  // one's leave and end are behind it.
  seq: number;
  jwt: string;
  ws: string;
  epoch: number;
  participant: string | null;
  started: boolean; // the recorder accepted a start for it
  leaves: number;
  ends: number;
  // Its leave and end sent and neither answered nor given up yet.
  closing: number;
}

// One run's world: the recorder, the service, who is signed in, and what was sent.
class World {
  running = false;
  secs = 0;
  jwt = 'jwt-1';
  ws = 'org-1';
  epoch = 1;
  signedIn = true;
  startsSinceSignOut = 0;
  signedOutOnce = false;
  meetings = new Map<string, Meeting>();
  // Whether a successful start came since the last stop: once the page has
  // started one, a second stop in a row is stray (before, a stop at sign-out
  // is the page's guard against a recording of an earlier page life).
  startedSinceStop = true;
  anyStart = false;
  // What the page did wrong, found where it happened (the page would swallow a throw).
  wrong: string[] = [];
  private n = 0;
  private faultAt = 0;
  constructor(
    readonly s: fc.Scheduler,
    private readonly faults: number[],
  ) {}

  private outcome(): Outcome {
    const f = this.faults[this.faultAt++ % this.faults.length];
    return f === 0 ? 'down' : f === 1 ? 'refused' : f === 2 ? 'silent' : 'ok';
  }

  private later<T>(label: string, value: T, fail: unknown = undefined): Promise<T> {
    return this.s.schedule(Promise.resolve(), label).then(() => {
      if (fail !== undefined) throw fail;
      return value;
    });
  }

  // Counts `m` as closing until the page has its answer or gives it up.
  private closing(m: Meeting, answer: Promise<Response>, signal: AbortSignal | null | undefined): Promise<Response> {
    m.closing++;
    let open = true;
    const settled = () => {
      if (open) m.closing--;
      open = false;
    };
    signal?.addEventListener('abort', settled, { once: true });
    answer.then(settled, settled);
    return answer;
  }

  invoke = (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    if (cmd === 'rec_status') return this.later(cmd, { running: this.running, secs: this.secs });
    if (cmd === 'rec_stop') {
      if (this.anyStart && !this.startedSinceStop) this.wrong.push('a second rec_stop with no start between');
      this.startedSinceStop = false;
      this.running = false;
      return this.later(cmd, null);
    }
    if (cmd === 'rec_start') {
      this.anyStart = true;
      const m = this.meetings.get(String(args.meetingId));
      if (!this.signedIn || !m || m.epoch !== this.epoch) this.wrong.push(`rec_start for ${args.meetingId} outside its session`);
      else if (args.jwt !== m.jwt) this.wrong.push(`rec_start with token "${args.jwt}" for a meeting of "${m.jwt}"`);
      if (this.running) this.wrong.push('rec_start while the recorder runs');
      if (this.outcome() !== 'ok') return this.later(cmd, null, 'lock');
      this.running = true;
      this.secs = 0;
      this.startedSinceStop = true;
      if (m) m.started = true;
      return this.later(cmd, null);
    }
    return this.later(cmd, null, `command ${cmd} not found`);
  };

  fetch = (url: string, init: RequestInit = {}): Promise<Response> => {
    const u = new URL(url);
    const method = init.method ?? 'GET';
    const jwt = (new Headers(init.headers).get('authorization') ?? '').replace(/^Bearer\s*/, '');
    const ws = u.searchParams.get('ws') ?? '';
    const body = typeof init.body === 'string' ? (JSON.parse(init.body) as Record<string, unknown>) : {};
    const label = `${method} ${u.pathname}${u.search} ${body.action ?? ''}`;
    const outcome = this.outcome();
    const answer = (json: unknown) =>
      outcome === 'silent'
        ? new Promise<Response>(() => {})
        : outcome === 'down'
          ? this.later<Response>(label, null as never, new TypeError('Failed to fetch'))
          : this.later(label, { status: outcome === 'ok' ? 200 : 500, json: async () => json } as unknown as Response);
    if (u.pathname === '/api/gw/meetings') {
      if (!this.signedIn || jwt !== this.jwt || ws !== this.ws) this.wrong.push(`meeting created with "${jwt}" in "${ws}"`);
      for (const m of this.meetings.values())
        if (m.closing > 0) this.wrong.push(`a meeting created while the leave or end of ${m.id} is on its way`);
      const seq = ++this.n;
      const id = 'm-' + seq;
      if (outcome === 'ok')
        this.meetings.set(id, {
          id,
          seq,
          jwt,
          ws,
          epoch: this.epoch,
          participant: null,
          started: false,
          leaves: 0,
          ends: 0,
          closing: 0,
        });
      return answer({ id });
    }
    const id = decodeURIComponent(u.pathname.split('/')[4] ?? '');
    const m = this.meetings.get(id);
    if (!m) {
      this.wrong.push(`${label}: no such meeting`);
      return answer({});
    }
    if (jwt !== m.jwt || ws !== m.ws) this.wrong.push(`${label} with "${jwt}" in "${ws}", the meeting's are "${m.jwt}" in "${m.ws}"`);
    if (body.action === 'join') {
      if (!this.signedIn || m.epoch !== this.epoch) this.wrong.push(`${id} joined after its sign-out`);
      const participant = 'p-' + id;
      if (outcome === 'ok') m.participant = participant;
      return answer({ participantId: participant, displayName: '김' });
    }
    if (body.action === 'leave' && ++m.leaves > 1) this.wrong.push(`${id} left twice`);
    if (body.action === 'end' && ++m.ends > 1) this.wrong.push(`${id} ended twice`);
    if (body.action === 'leave' || body.action === 'end') {
      if (this.n > m.seq) this.wrong.push(`${label} after a later meeting was created`);
      return this.closing(m, answer({}), init.signal);
    }
    return answer(u.pathname.endsWith('/minutes') && method === 'GET' ? { status: 'DONE' } : { lines: [] });
  };
}

let world: World;
// Kept over the reloads of each run: the page's focus keeper, of which a
// document has one (each reload would add another that watches every later
// run), and the dictionaries and the lifecycle, which hold nothing of a
// recording and take most of a reload's time.
vi.mock('../../core/focus', async (original) => await original());
vi.mock('../../core/i18n', async (original) => await original());
vi.mock('../../core/lifecycle', async (original) => await original());
vi.mock('../../core/bridge', () => ({
  invokeCommand: (c: string, a?: Record<string, unknown>) => world.invoke(c, a),
  hostValue: () => undefined,
}));
vi.stubGlobal('fetch', (url: string, init?: RequestInit) => world.fetch(url, init));

type Event =
  'open' | 'close' | 'start' | 'stop' | 'enter' | 'minutes' | 'signOut' | 'signIn' | 'switch' | 'micGone' | 'answer' | 'tick' | 'settle';

// Long sequences, weighted toward what ends a recording or races it: the
// start (with its three requests and their answers), the stop, the sign-out
// and the sign-in that follows it, and the answers that arrive late. Shorter
// or evenly weighted ones rarely get a recording live before it is stopped or
// signed out of, and then the rules that guard its end are never tried.
const events = fc.array(
  fc.oneof(
    { weight: 6, arbitrary: fc.constant<Event>('start') },
    { weight: 3, arbitrary: fc.constant<Event>('stop') },
    { weight: 3, arbitrary: fc.constantFrom<Event>('signOut', 'signIn') },
    { weight: 10, arbitrary: fc.constant<Event>('answer') },
    { weight: 2, arbitrary: fc.constantFrom<Event>('open', 'enter', 'settle') },
    { weight: 1, arbitrary: fc.constantFrom<Event>('close', 'minutes', 'switch', 'micGone', 'tick') },
  ),
  { minLength: 1, maxLength: 120, size: 'max' },
);

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
const el = (id: string) => document.getElementById(id);
const dialog = () => el('recpanel');
function shown(e: Element | null): boolean {
  for (let x = e as HTMLElement | null; x; x = x.parentElement) if (x.hidden) return false;
  return !!e && e.isConnected;
}

afterEach(() => {
  vi.useRealTimers();
});

describe('the recorder session under random events', () => {
  it('keeps the recorder, the meetings and the panel in agreement', async () => {
    await fc.assert(
      fc.asyncProperty(fc.scheduler(), events, fc.array(fc.nat(9), { minLength: 1, maxLength: 16 }), async (s, steps, faults) => {
        vi.useFakeTimers();
        vi.resetModules();
        document.body.innerHTML = '';
        world = new World(s, faults);
        const access = await import('../../core/serviceAccess');
        const REQUEST_TIME_LIMIT_MS = access.REQUEST_TIME_LIMIT_MS;
        const scopes = await import('../../shell/scopes');
        const { installRecorder } = await import('./install');
        const panel = await import('./recorderPanel');
        access.configureServiceAccess({ getJwt: () => world.jwt, getWorkspaceId: () => world.ws });
        const install = new (await import('../../core/lifecycle')).Scope();
        installRecorder(install);

        const deliverAll = async () => {
          while (s.count() > 0) {
            await s.waitNext(1);
            await flush();
          }
        };
        const press = (id: string) => {
          const b = el(id);
          if (shown(b)) b!.click();
        };

        const checkAlways = () => {
          expect(world.wrong).toEqual([]);
          const d = dialog();
          if (d) {
            const focus = document.activeElement;
            expect(d.contains(focus), 'focus is inside the open dialog').toBe(true);
            expect(shown(focus), `focus on a shown control (${focus?.id || focus?.className})`).toBe(true);
          }
        };
        const checkSettled = () => {
          if (world.signedOutOnce && world.startsSinceSignOut === 0) expect(world.running, 'recording after the sign-out').toBe(false);
          for (const m of world.meetings.values()) {
            if (m.epoch < world.epoch && m.started && m.participant) {
              expect([m.id, m.leaves, m.ends], 'a signed-out meeting is left and ended once').toEqual([m.id, 1, 1]);
            }
          }
          if (dialog()) {
            expect(shown(el('recon')), 'the panel is live exactly while the recorder runs').toBe(world.running);
            expect(shown(el('recstop')), 'a stop button while the recorder runs').toBe(world.running);
          }
        };

        try {
          for (const step of [...steps, 'settle' as const]) {
            switch (step) {
              case 'open':
                if (world.signedIn) panel.openRecorderPanel();
                break;
              case 'close':
                (dialog()?.querySelector('.rec-x') as HTMLElement | null)?.click();
                break;
              case 'start':
                // The user opens the dialog to start, or opens it anew when it
                // shows a recording that is done.
                if ((!dialog() || shown(el('recdone'))) && world.signedIn) panel.openRecorderPanel();
                await flush();
                if (shown(el('recstart'))) {
                  (el('rectitle') as HTMLInputElement).value = '회의';
                  world.startsSinceSignOut++;
                  press('recstart');
                }
                break;
              case 'stop':
                press('recstop');
                break;
              case 'enter': {
                const focus = document.activeElement;
                if (focus && dialog()?.contains(focus)) {
                  if (focus.id === 'recstart') world.startsSinceSignOut++;
                  focus.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
                }
                break;
              }
              case 'minutes':
                press('recmk');
                break;
              case 'signOut':
                if (!world.signedIn) break;
                // As the page's sign-out does it: the workspace ends at once, the
                // session after the stored session is cleared, and the page's
                // state (token, workspace) is reset after that.
                scopes.workspaceScope().dispose();
                scopes.endSessionScope();
                world.signedIn = false;
                world.signedOutOnce = true;
                world.startsSinceSignOut = 0;
                world.jwt = '';
                world.ws = '';
                break;
              case 'signIn':
                if (world.signedIn) break;
                world.signedIn = true;
                world.epoch++;
                world.jwt = 'jwt-' + world.epoch;
                world.ws = 'org-' + world.epoch;
                break;
              case 'switch':
                if (!world.signedIn) break;
                world.ws = 'ws-' + world.ws;
                scopes.endWorkspaceScope();
                break;
              case 'micGone':
                world.running = false;
                break;
              case 'answer':
                if (s.count() > 0) await s.waitNext(1);
                break;
              case 'tick':
                vi.advanceTimersByTime(1_000);
                break;
              case 'settle':
                await deliverAll();
                vi.advanceTimersByTime(1_000);
                await flush();
                await deliverAll();
                // Past the limits of the requests nobody answers, one after
                // the other (a leave's, then its end's).
                for (let i = 0; i < 3; i++) {
                  await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS);
                  await deliverAll();
                }
                break;
            }
            await flush();
            checkAlways();
            if (step === 'settle') checkSettled();
          }
        } finally {
          dialog()?.querySelector<HTMLElement>('.rec-x')?.click();
          install.dispose();
          vi.clearAllTimers();
          vi.useRealTimers();
          await betweenRuns();
        }
      }),
      modelRuns('the recorder session', { seed: 30_128, numRuns: 300 }),
    );
  }, 600_000);
});
