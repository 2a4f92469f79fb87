// The views that start timers, sockets and listeners of their own: closing
// one, a workspace switch and a sign-out each end what the view started.
// Every row opens one view with its timers running and an answer on its way;
// after the end the scope that ended owns nothing, no timer of it does any
// work, and the late answer does not reach the screen.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from './testing';

import { testHost as host } from '../core/__mocks__/bridge';
vi.mock('../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);

const { applyLanguage } = await import('../core/i18n');
const { configureServiceAccess } = await import('../core/serviceAccess');
const { endSessionScope, endWorkspaceScope, sessionScope, workspaceScope } = await import('./scopes');
const { OnboardingSession } = await import('../org/onboardingSession');
const { createPanZoom } = await import('../org/panZoom');
const { createOrgChartController } = await import('../org/chartController');
const { createToast, TOAST_MS } = await import('../core/floating');
const recorder = await import('../panels/recorder/recorderPanel');
const { configureRecorder } = await import('../panels/recorder/meetingApi');
const tabs = await import('../panels/webtabs/embedTabs');
const { openConnectorActivation, closeActivation, currentActivation } = await import('../connectors/activation');
const { chatScope } = await import('../connectors/setupChat');
import type { Scope } from '../core/lifecycle';
import type { DialogState } from '../connectors/dialogState';

const ORIGIN = 'https://svc.example';

// Every request waits for the test unless a route answers it at once.
interface Asked {
  url: string;
  answer: (json: unknown, status?: number) => void;
}
let asked: Asked[];
let routes: Record<string, unknown>;
vi.stubGlobal(
  'fetch',
  vi.fn(
    (url: string, init: RequestInit = {}) =>
      new Promise((resolve, reject) => {
        const path = new URL(url).pathname;
        const answer = (json: unknown, status = 200) => resolve({ status, json: async () => json });
        // As fetch does: an aborted request rejects, also one asked with an aborted signal.
        const abort = () => reject(new DOMException('aborted', 'AbortError'));
        if (init.signal?.aborted) abort();
        init.signal?.addEventListener('abort', abort);
        asked.push({ url: path, answer });
        const key = (init.method ?? 'GET') + ' ' + path;
        if (key in routes) answer(routes[key]);
      }),
  ),
);
const askedFor = (suffix: string) => asked.filter((a) => a.url.endsWith(suffix));

const settle = () => vi.advanceTimersByTimeAsync(0);
const $ = (sel: string) => document.querySelector<HTMLElement>(sel);

function pointer(type: string, target: EventTarget, x: number): MouseEvent {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: 0, button: 0 });
  Object.defineProperty(e, 'pointerId', { value: 1 });
  target.dispatchEvent(e);
  return e;
}

/** One open view, as the table's rows make it. */
interface Opened {
  /** What the view's own close ends; it must own nothing after any end. */
  scope: Scope;
  close(): void;
  /** What the user sees of the view (or of its next opening). */
  screen(): unknown;
  /** The end itself leaves the screen as it was (nothing is taken down). */
  kept?: true;
  /** How much work its timers and listeners have done (requests, frames sent). */
  work(): number;
  /** Runs after the end and before the screen is read: a fresh opening, say. */
  afterEnd?(): void;
  /** An answer, event or input that arrives after the end. */
  late(): void | Promise<void>;
}

const VIEWS: [string, () => Promise<Opened>][] = [
  [
    'the onboarding conversation (socket, keep-alive, stream time-out)',
    async () => {
      let shown = '';
      const s = new OnboardingSession(
        async () => 'tok',
        'org1',
        (t) => 'wss://worker/ws/v2?token=' + t,
      );
      s.onChunk((m, streaming) => (shown = m.map((x) => x.text).join('|') + (streaming ? ' …' : '')));
      s.connect();
      await settle();
      const ws = FakeSocket.last();
      ws.open();
      ws.receive({ type: 'chat_chunk', conversationId: s.getConversationId(), streamId: 's', delta: 'part' });
      const owner = workspaceScope();
      expect(owner.counts()).toMatchObject({ sockets: 1, timers: 2 });
      return {
        scope: owner,
        close: () => s.close(),
        screen: () => [shown, s.isStreaming()],
        kept: true,
        work: () => ws.sent.length + FakeSocket.all.length,
        late: () => ws.receive({ type: 'chat_chunk', conversationId: s.getConversationId(), streamId: 's', delta: ' late' }),
      };
    },
  ],
  [
    'the recorder panel (transcript refresh, last look, minutes poll)',
    async () => {
      recorder.openRecorderPanel();
      ($('#rectitle') as HTMLInputElement).value = '주간 회의';
      $('#recstart')!.click();
      await settle();
      $('#recstop')!.click();
      await settle();
      $('#recmk')!.click();
      await settle();
      delete routes['GET /api/gw/meetings/m1/transcript'];
      await vi.advanceTimersByTimeAsync(4_000); // the last look after the stop waits for its answer
      expect(askedFor('/transcript')).toHaveLength(2);
      const panel = recorder.recorderPanelScope()!;
      expect(panel.counts().timers).toBe(2); // the five-second refresh, the minutes poll's wait
      const waiting = askedFor('/transcript').at(-1)!;
      return {
        scope: panel,
        close: () => $('.rec-x')!.click(),
        // The next opening is idle and shows nothing of the ended one.
        afterEnd: () => recorder.openRecorderPanel(),
        screen: () => [$('#reclines')?.outerHTML, $('#recminutes')?.textContent],
        work: () => askedFor('/transcript').length + askedFor('/minutes').length,
        late: () => waiting.answer({ lines: [{ at: '2024-05-01T09:05:00Z', text: '늦은 줄' }] }),
      };
    },
  ],
  [
    'the web tabs with a token on its way',
    async () => {
      tabs.mountEmbedTabs($('#app')!, 'apps');
      await settle();
      const waiting = askedFor('/api/auth/ott').at(-1)!;
      return {
        scope: tabs.embedTabsScope()!,
        close: () => $('#embback')!.click(),
        screen: () => $('#app')!.innerHTML,
        kept: true,
        work: () => askedFor('/api/auth/ott').length,
        late: () => waiting.answer({ ott: 'late-token' }),
      };
    },
  ],
  [
    'the web tabs with a frame loading (load time-out)',
    async () => {
      routes['POST /api/auth/ott'] = { ott: 't1' };
      tabs.mountEmbedTabs($('#app')!, 'apps');
      await settle();
      const frame = $('#embbody iframe')!;
      // The frame's load and error, and the clicks on the tabs' head.
      expect(tabs.embedTabsScope()!.counts()).toMatchObject({ timers: 1, listeners: 3 });
      return {
        scope: tabs.embedTabsScope()!,
        close: () => $('#embback')!.click(),
        screen: () => [$('#app')!.innerHTML, frame.className],
        kept: true,
        work: () => askedFor('/api/auth/ott').length,
        late: () => void frame.dispatchEvent(new Event('load')),
      };
    },
  ],
  [
    "the connector agent's chat (waiting phrases, request time-out)",
    async () => {
      let answer: (v: unknown) => void = () => {};
      host.answers.connector_setup_chat = () => new Promise((r) => (answer = r));
      openConnectorActivation(
        {
          key: 'erp',
          label: 'ERP',
          engine: 'mssql',
          fields: [{ name: 'host', label: '서버주소', required: true, secret: false }],
        },
        { orgId: 'org1', getLocale: () => 'ko', onActivated: () => {} },
      );
      const d = () => currentActivation() as DialogState;
      await vi.waitFor(() => expect(d()?.chat.waiting).toBe(true));
      const dialog = d();
      const scope = chatScope(dialog)!;
      expect(scope.counts().timers).toBe(2);
      return {
        scope,
        close: () => closeActivation(),
        screen: () => JSON.stringify([dialog.chat.messages, dialog.chat.waitPhrase, dialog.chat.waitShown]),
        kept: true,
        work: () => host.commands().filter((c) => c === 'connector_setup_chat').length,
        late: () => answer({ status: 200, body: { reply: '서버 주소를 알려 주세요.' } }),
      };
    },
  ],
  [
    "the chart's panning (the window's click catcher after a pan)",
    async () => {
      document.body.insertAdjacentHTML('beforeend', '<div id="vp"><div id="cv"></div></div>');
      const viewport = $('#vp')!;
      const canvas = $('#cv')!;
      const pz = createPanZoom(viewport, canvas);
      pointer('pointerdown', viewport, 0);
      pointer('pointermove', viewport, 50);
      pointer('pointerup', viewport, 50);
      const owner = workspaceScope();
      expect(owner.counts()).toMatchObject({ listeners: 6, timers: 1 });
      let swallowed = 0;
      return {
        scope: owner,
        close: () => pz.destroy(),
        screen: () => [canvas.style.transform, viewport.className, swallowed],
        kept: true,
        work: () => swallowed,
        late: () => {
          if (pointer('click', document.body, 0).defaultPrevented) swallowed++;
          pointer('pointerdown', viewport, 0);
          pointer('pointermove', viewport, 90);
          pointer('pointerup', viewport, 90);
        },
      };
    },
  ],
  [
    "the chart's gestures (the document's Escape and outside press, the menu)",
    async () => {
      document.body.insertAdjacentHTML('beforeend', '<div id="vp"><div id="cv"></div></div>');
      const ctl = createOrgChartController({ viewport: $('#vp')!, canvas: $('#cv')!, clientToCanvas: (x, y) => ({ x, y }) });
      $('#vp')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      expect(document.querySelectorAll('.dept-menu')).toHaveLength(1);
      const owner = workspaceScope();
      // With the menu key on the viewport and the open menu's own keys.
      expect(owner.counts().listeners).toBe(11);
      return {
        scope: owner,
        close: () => ctl.destroy(),
        screen: () => document.querySelectorAll('.dept-menu').length,
        work: () => 0,
        late: () => void $('#vp')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })),
      };
    },
  ],
];

const ENDS: [string, () => void][] = [
  ['closing it', () => {}],
  ['a workspace switch', () => void endWorkspaceScope()],
  ['a sign-out', () => void endSessionScope()],
];

const CASES = VIEWS.flatMap(([view, open]) => ENDS.map(([end, run]) => [view, end, open, run] as const));

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="app"></div>';
  applyLanguage('ko');
  FakeSocket.all = [];
  asked = [];
  routes = {
    'POST /api/gw/meetings': { id: 'm1' },
    'POST /api/gw/meetings/m1': { participantId: 'p-1', displayName: 'Ann' },
    'GET /api/gw/meetings/m1/transcript': { lines: [] },
    'POST /api/gw/meetings/m1/minutes': {},
    'GET /api/gw/meetings/m1/minutes': { status: 'RUNNING' },
  };
  host.calls = [];
  host.failures = {};
  let running = true;
  host.answers = {
    rec_start: () => ((running = true), null),
    rec_stop: () => ((running = false), null),
    rec_status: () => ({ running, secs: 3 }),
    connector_launcher_status: { status: 200, body: { devices: [{ deviceId: 'dev-1', online: true }] } },
    connector_discover: { status: 200, body: { candidates: [] } },
  };
  configureServiceAccess({ getJwt: () => 'jwt', getWorkspaceId: () => 'org1' });
  configureRecorder({ getName: () => 'Ann' });
  tabs.configureEmbedTabs({ apiBase: ORIGIN, webOrigin: ORIGIN, getLocale: () => 'ko', onBack: () => {} });
});
afterEach(() => {
  closeActivation();
  tabs.unmountEmbedTabs();
  endSessionScope();
  vi.useRealTimers();
});

describe('what a view leaves running after its end', () => {
  it.each(CASES)(
    '%s, after %s: its scope owns nothing, no timer works, a late answer changes nothing',
    async (_v, end, open, endScopes) => {
      const view = await open();
      const workspace = workspaceScope();
      const session = sessionScope();
      const before = view.screen();

      if (end === 'closing it') view.close();
      else endScopes();
      await settle();

      expect(view.scope.ownedCount()).toBe(0);
      if (end !== 'closing it') expect([workspace.disposed, workspace.ownedCount()]).toEqual([true, 0]);
      if (end === 'a sign-out') expect([session.disposed, session.ownedCount()]).toEqual([true, 0]);

      view.afterEnd?.();
      const screen = view.screen();
      if (view.kept) expect(screen).toEqual(before);
      const work = view.work();
      await view.late();
      await vi.advanceTimersByTimeAsync(10 * 60_000);
      expect(view.screen()).toEqual(screen);
      expect(view.work()).toBe(work);
    },
  );
});

describe('the toasts of the views', () => {
  // Each has its owner: a toast shown in a workspace that ended is not left
  // on screen with a timer of nobody's.
  it.each([
    ['direct messages', '.dm-toast', async () => (await import('../dm/dmMenu')).showDmToast],
    ['organisation chart', '.dept-toast', async () => (await import('../org/orgChart')).showDeptToast],
  ])('%s: hidden when the workspace ends', async (_n, sel, get) => {
    (await get())('저장했어요');
    expect($(sel)?.classList.contains('show')).toBe(true);
    endWorkspaceScope();
    expect($(sel)?.classList.contains('show')).toBe(false);
  });
});

describe('a toast with an owner', () => {
  it.each([
    ['its time is up', () => vi.advanceTimersByTime(TOAST_MS)],
    ['the workspace ends', () => void endWorkspaceScope()],
    ['the session ends', () => void endSessionScope()],
  ])('hides when %s, and its scope lets go of the timer', (_n, end) => {
    const show = createToast('t-toast', workspaceScope);
    const workspace = workspaceScope();
    show('저장했어요');
    show('다시 저장했어요'); // the newer text replaces the showing
    expect([$('.t-toast')?.classList.contains('show'), workspace.counts()]).toEqual([
      true,
      { timers: 1, listeners: 0, sockets: 0, children: 1, other: 1 },
    ]);
    end();
    expect($('.t-toast')?.classList.contains('show')).toBe(false);
    expect(workspace.ownedCount()).toBe(0);
  });
});
