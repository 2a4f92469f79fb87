import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { configureServiceAccess } from '../../core/serviceAccess';
import { applyLanguage } from '../../core/i18n';
import {
  EMBED_LOAD_TIMEOUT_MS,
  configureEmbedTabs,
  currentEmbedTab,
  embedTabsShown,
  handoffUrl,
  mountEmbedTabs,
  requestOneTimeToken,
  unmountEmbedTabs,
} from './embedTabs';

const ORIGIN = 'https://svc.example';

// The service's token endpoint, answered by hand: each request waits until the
// test settles it, so the order of answers is the test's to choose.
interface OttCall {
  url: string;
  init: RequestInit;
  answer: (status: number, body?: unknown) => void;
  fail: () => void;
}
let calls: OttCall[] = [];
let autoToken: ((n: number) => string) | null = null;

function stubFetch(): void {
  calls = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(
      (url: string, init: RequestInit) =>
        new Promise((resolve, reject) => {
          const n = calls.length + 1;
          const answer = (status: number, body?: unknown) =>
            resolve({ status, json: async () => (body === undefined ? JSON.parse('not json') : body) });
          calls.push({ url, init, answer, fail: () => reject(new TypeError('Failed to fetch')) });
          if (autoToken) answer(200, { ott: autoToken(n) });
        }),
    ),
  );
}

let state = { jwt: 'jwt-1', ws: 'ws-a', locale: 'ko' };
const onBack = vi.fn();
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

const app = () => document.getElementById('app')!;
const note = () => document.querySelector('#embbody .emb-note')?.textContent ?? null;
const frames = () => [...document.querySelectorAll<HTMLIFrameElement>('#embbody iframe')];
const activeTabs = () =>
  [...document.querySelectorAll<HTMLElement>('.emb-tab')].filter((b) => b.classList.contains('active')).map((b) => b.dataset.mod);
const selected = () =>
  [...document.querySelectorAll<HTMLElement>('.emb-tab')]
    .filter((b) => b.getAttribute('aria-selected') === 'true')
    .map((b) => b.dataset.mod);
const click = (sel: string) => document.querySelector<HTMLElement>(sel)!.click();
const tokenOf = (src: string) => new URL(src).searchParams.get('ott');

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  applyLanguage('ko');
  state = { jwt: 'jwt-1', ws: 'ws-a', locale: 'ko' };
  autoToken = null;
  onBack.mockReset();
  stubFetch();
  configureServiceAccess({ getJwt: () => state.jwt, getWorkspaceId: () => state.ws });
  configureEmbedTabs({
    apiBase: ORIGIN + '/',
    webOrigin: ORIGIN,
    getLocale: () => state.locale,
    onBack,
  });
});
afterEach(() => {
  unmountEmbedTabs();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('one-time token', () => {
  it('posts the session token and the active workspace, read at the time of the call', async () => {
    state.jwt = 'jwt-late';
    state.ws = 'ws-b';
    const p = requestOneTimeToken();
    calls[0].answer(200, { ott: 'tok-1' });
    await expect(p).resolves.toBe('tok-1');
    expect(calls[0].url).toBe(ORIGIN + '/api/auth/ott');
    expect(calls[0].init.method).toBe('POST');
    expect(calls[0].init.headers).toEqual({ Authorization: 'Bearer jwt-late', 'Content-Type': 'application/json' });
    expect(JSON.parse(calls[0].init.body as string)).toEqual({ orgId: 'ws-b' });
  });

  it.each([
    ['a 401', (c: OttCall) => c.answer(401, { ott: 'tok' })],
    ['a 500', (c: OttCall) => c.answer(500, { ott: 'tok' })],
    ['a 300', (c: OttCall) => c.answer(300, { ott: 'tok' })],
    ['an empty ott', (c: OttCall) => c.answer(200, { ott: '' })],
    ['a missing ott', (c: OttCall) => c.answer(200, {})],
    ['an ott that is no string', (c: OttCall) => c.answer(200, { ott: 42 })],
    ['a null answer', (c: OttCall) => c.answer(200, null)],
    ['an answer that is not JSON', (c: OttCall) => c.answer(200)],
    ['a network error', (c: OttCall) => c.fail()],
  ])('fails with ott_unavailable on %s', async (_name, settle) => {
    const p = requestOneTimeToken();
    settle(calls[0]);
    await expect(p).rejects.toThrow('ott_unavailable');
  });
});

describe('hand-off address', () => {
  it.each([
    ['apps', 'ko', 'ws-a', 'tok', '?ott=tok&ws=ws-a&next=apps&locale=ko&embed=1'],
    // A region stays as it is; blanks become "+", reserved characters %XX.
    ['mail', 'zh-tw', 'ws a&b', 'a+b/c=', '?ott=a%2Bb%2Fc%3D&ws=ws+a%26b&next=mail&locale=zh-tw&embed=1'],
  ] as const)('%s in %s', async (tab, locale, ws, ott, query) => {
    state.locale = locale;
    state.ws = ws;
    autoToken = () => ott;
    await expect(handoffUrl(tab)).resolves.toBe(ORIGIN + '/api/auth/handoff' + query);
  });

  it('asks for a new token every time', async () => {
    autoToken = (n) => 'tok-' + n;
    const a = await handoffUrl('apps');
    const b = await handoffUrl('apps');
    expect([tokenOf(a), tokenOf(b)]).toEqual(['tok-1', 'tok-2']);
  });
});

describe('mounting and switching tabs', () => {
  it('draws the head, the four tabs in order and a loading note, then a frame of the service', async () => {
    mountEmbedTabs(app());
    expect(embedTabsShown()).toBe(true);
    expect([...document.querySelectorAll<HTMLElement>('.emb-tab')].map((b) => [b.dataset.mod, b.textContent])).toEqual([
      ['apps', '앱'],
      ['mail', '메일'],
      ['pages', '페이지'],
      ['meetings', '회의'],
    ]);
    expect(document.querySelector('.emb-tabs')!.getAttribute('role')).toBe('tablist');
    expect(document.getElementById('embback')!.title).toBe('뒤로');
    expect([activeTabs(), selected()]).toEqual([['apps'], ['apps']]);
    expect(note()).toBe('불러오는 중…');
    expect(frames()).toHaveLength(0); // no frame before its token

    calls[0].answer(200, { ott: 'tok-1' });
    await flush();
    const [frame] = frames();
    expect(frame.className).toBe('emb-frame');
    expect(frame.referrerPolicy).toBe('no-referrer');
    const src = new URL(frame.src);
    expect(src.origin).toBe(ORIGIN);
    expect(src.pathname).toBe('/api/auth/handoff');
    expect(src.searchParams.get('next')).toBe('apps');
    expect(note()).toBeNull();
  });

  it('starts at the tab asked for', async () => {
    autoToken = () => 'tok';
    mountEmbedTabs(app(), 'pages');
    await flush();
    expect(activeTabs()).toEqual(['pages']);
    expect(new URL(frames()[0].src).searchParams.get('next')).toBe('pages');
  });

  it('switching before the first token arrives shows only the new tab; the old token stays unused', async () => {
    mountEmbedTabs(app());
    click('.emb-tab[data-mod="mail"]');
    expect([activeTabs(), selected(), currentEmbedTab()]).toEqual([['mail'], ['mail'], 'mail']);
    calls[1].answer(200, { ott: 'tok-mail' });
    await flush();
    calls[0].answer(200, { ott: 'tok-apps' });
    await flush();
    expect(frames().map((f) => tokenOf(f.src))).toEqual(['tok-mail']);
    expect(new URL(frames()[0].src).searchParams.get('next')).toBe('mail');
  });

  it('a click on the current tab loads nothing; another tab replaces the frame', async () => {
    autoToken = (n) => 'tok-' + n;
    mountEmbedTabs(app());
    await flush();
    click('.emb-tab[data-mod="apps"]');
    await flush();
    expect(calls).toHaveLength(1);
    click('.emb-tab[data-mod="meetings"]');
    await flush();
    expect(calls).toHaveLength(2);
    expect(frames().map((f) => tokenOf(f.src))).toEqual(['tok-2']);
  });

  it('the back button hides the tabs, voids a pending load and draws the main layout', async () => {
    mountEmbedTabs(app());
    onBack.mockImplementation(() => (app().innerHTML = '<div class="shell"></div>'));
    click('#embback');
    expect([embedTabsShown(), onBack.mock.calls.length]).toEqual([false, 1]);
    calls[0].answer(200, { ott: 'late' });
    await flush();
    expect(frames()).toHaveLength(0);
    expect(app().innerHTML).toBe('<div class="shell"></div>');
  });

  it('mounting again starts at the apps tab, whichever was shown before', async () => {
    autoToken = () => 'tok';
    mountEmbedTabs(app());
    click('.emb-tab[data-mod="pages"]');
    await flush();
    click('#embback');
    mountEmbedTabs(app());
    await flush();
    expect(activeTabs()).toEqual(['apps']);
    expect(new URL(frames()[0].src).searchParams.get('next')).toBe('apps');
  });

  it('a token that arrives after unmounting creates no frame', async () => {
    mountEmbedTabs(app());
    unmountEmbedTabs();
    calls[0].answer(200, { ott: 'late' });
    await flush();
    expect(frames()).toHaveLength(0);
  });
});

describe('failures and retry', () => {
  it('a refused token shows the failure note at once, and retry asks for a new token', async () => {
    vi.useFakeTimers();
    mountEmbedTabs(app());
    calls[0].answer(401, {});
    await flush();
    expect(note()).toBe('불러오지 못했습니다다시 시도');
    expect(document.getElementById('embretry')!.className).toBe('emb-retry');

    click('#embretry');
    expect(note()).toBe('불러오는 중…');
    expect(calls).toHaveLength(2);
    calls[1].answer(200, { ott: 'tok-2' });
    await flush();
    expect(frames().map((f) => tokenOf(f.src))).toEqual(['tok-2']);
    vi.advanceTimersByTime(60_000);
    expect(calls).toHaveLength(2); // nothing is retried by itself
  });

  it('a frame that reports an error is replaced by the failure note', async () => {
    autoToken = () => 'tok';
    mountEmbedTabs(app());
    await flush();
    frames()[0].dispatchEvent(new Event('error'));
    expect(frames()).toHaveLength(0);
    expect(note()).toBe('불러오지 못했습니다다시 시도');
  });

  it('a frame that loads within 12 s stays; one that has not is given up, even if it loads later', async () => {
    vi.useFakeTimers();
    autoToken = () => 'tok';
    mountEmbedTabs(app());
    await flush();
    vi.advanceTimersByTime(11_000);
    frames()[0].dispatchEvent(new Event('load'));
    vi.advanceTimersByTime(EMBED_LOAD_TIMEOUT_MS);
    expect(frames()[0].classList.contains('ready')).toBe(true);

    click('.emb-tab[data-mod="mail"]');
    await flush();
    const slow = frames()[0];
    vi.advanceTimersByTime(EMBED_LOAD_TIMEOUT_MS - 1);
    expect(frames()).toEqual([slow]);
    vi.advanceTimersByTime(1);
    expect(frames()).toHaveLength(0);
    expect(note()).toBe('불러오지 못했습니다다시 시도');
    slow.dispatchEvent(new Event('load'));
    expect(note()).toBe('불러오지 못했습니다다시 시도');
  });

  it('events and the time-out of an overtaken frame change nothing', async () => {
    vi.useFakeTimers();
    autoToken = (n) => 'tok-' + n;
    mountEmbedTabs(app());
    await flush();
    const old = frames()[0];
    vi.advanceTimersByTime(6_000);
    click('.emb-tab[data-mod="mail"]');
    await flush();
    const fresh = frames()[0];
    old.dispatchEvent(new Event('error'));
    vi.advanceTimersByTime(6_000); // the old frame's 12 s are up
    expect(frames()).toEqual([fresh]);
    fresh.dispatchEvent(new Event('load'));
    vi.advanceTimersByTime(EMBED_LOAD_TIMEOUT_MS);
    expect(frames()).toEqual([fresh]);
  });

  it('a token refused after a tab change does not overwrite the newer tab', async () => {
    mountEmbedTabs(app());
    click('.emb-tab[data-mod="mail"]');
    calls[0].answer(500, {});
    await flush();
    expect(note()).toBe('불러오는 중…');
    calls[1].answer(200, { ott: 'tok-mail' });
    await flush();
    expect(frames()).toHaveLength(1);
  });
});
