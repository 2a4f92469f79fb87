import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '../../shell/testing';
import { click, flush, signIn, standardAnswers, stubOtt } from '../account/fixture';

import { testHost as host } from '../../core/__mocks__/bridge';
vi.mock('../../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);

const { installWebTabs } = await import('./install');
const { embedTabsShown, unmountEmbedTabs } = await import('./embedTabs');
const { page } = await import('../../shell/state');
const { renderMainLayout, setViewMode } = await import('../../shell/layout');
const { composerEvents, layoutEvents, onChartLeave } = await import('../../shell/events');
const { serviceOrigin } = await import('../../shell/origins');
const { signOut, switchWorkspace } = await import('../../shell/session');
const { detachMainSocket } = await import('../../shell/socket');
const { applyLanguage, chooseLanguage } = await import('../../core/i18n');

// The page configures the session getters once (shell/wiring.ts).
(await import('../../core/serviceAccess')).configureServiceAccess({ getJwt: () => page.jwt, getWorkspaceId: () => page.orgId });
installWebTabs();
const chartLeave = vi.fn();
const closeOnboarding = vi.fn();
const closeMentionPop = vi.fn();
onChartLeave(chartLeave);
layoutEvents.closeOnboarding.event(closeOnboarding);
composerEvents.closeMentionPop.event(closeMentionPop);

const frame = () => document.querySelector<HTMLIFrameElement>('#app .emb-frame');

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  detachMainSocket();
  applyLanguage('en');
  standardAnswers(host);
  signIn();
  renderMainLayout();
  vi.clearAllMocks();
});
afterEach(() => {
  unmountEmbedTabs();
  vi.unstubAllGlobals();
  vi.stubGlobal('WebSocket', FakeSocket);
});

describe('web tabs in the page', () => {
  it('the apps button leaves agent mode and shows the apps tab signed in for the active workspace', async () => {
    const fetchMock = stubOtt('ott-9');
    setViewMode('agent');
    vi.clearAllMocks();
    click('#appsbtn');
    expect(document.querySelector('#app .shell')).toBeNull();
    expect(document.querySelector('#app .emb-shell')).not.toBeNull();
    expect(page.viewMode).toBe('chat');
    expect([closeOnboarding, chartLeave, closeMentionPop].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
    await flush();
    expect(fetchMock.mock.calls[0][0]).toBe(serviceOrigin() + '/api/auth/ott');
    const src = new URL(frame()!.src);
    expect(src.origin).toBe(serviceOrigin());
    expect(Object.fromEntries(src.searchParams)).toEqual({ ott: 'ott-9', ws: 'ws-a', next: 'apps', locale: 'en', embed: '1' });
    expect(document.querySelector('.emb-tab.active')!.textContent).toBe('Apps');
  });

  it('the back button draws the main layout again, and the apps button still works there', async () => {
    stubOtt();
    click('#appsbtn');
    await flush();
    click('#embback');
    expect(embedTabsShown()).toBe(false);
    expect(document.querySelector('#app .shell')).not.toBeNull();
    click('#appsbtn');
    expect(embedTabsShown()).toBe(true);
  });

  it('a language change relabels the tabs, the back button and the note', () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(() => new Promise(() => {})),
    );
    click('#appsbtn');
    chooseLanguage('ja');
    expect(document.querySelector('.emb-tab[data-mod="apps"]')!.textContent).toBe('アプリ');
    expect(document.getElementById('embback')!.title).toBe('戻る');
    expect(document.querySelector('.emb-note')!.textContent).toBe('読み込み中…');
  });

  it.each([
    ['a workspace switch', () => switchWorkspace('ws-b')],
    ['sign-out', () => signOut()],
  ])('%s takes the signed-in frame away', async (_name, leave) => {
    stubOtt();
    click('#appsbtn');
    await flush();
    expect(frame()).not.toBeNull();
    await leave();
    expect(embedTabsShown()).toBe(false);
    expect(frame()).toBeNull();
  });

  it('a token that arrives after a workspace switch is not used for the new workspace', async () => {
    let answer: (v: unknown) => void = () => {};
    vi.stubGlobal(
      'fetch',
      vi.fn(() => new Promise((r) => (answer = r))),
    );
    click('#appsbtn');
    await switchWorkspace('ws-b');
    answer({ status: 200, json: async () => ({ ott: 'old-ws' }) });
    await flush();
    expect(frame()).toBeNull();
  });
});
