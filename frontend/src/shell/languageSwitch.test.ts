// A language chosen in the settings relabels every text on screen at once,
// not at the next drawing of the view that shows it.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { FakeSocket, workspaceAnswers } from './testing';
import { signIn } from '../panels/account/fixture';

import { testHost as host } from '../core/__mocks__/bridge';
vi.mock('../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);
vi.stubGlobal(
  'fetch',
  vi.fn(async () => ({ ok: true, status: 200, json: async () => ({}), text: async () => '{}' })),
);

const { configurePageLanguage, installFeatures } = await import('./wiring');
const { Scope } = await import('../core/lifecycle');
const { applyLanguage } = await import('../core/i18n');
const { renderMainLayout, setViewMode } = await import('./layout');
const { page } = await import('./state');
const { configureServiceAccess } = await import('../core/serviceAccess');
const { openSettings } = await import('../panels/account/settings');

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

// The recorder's name stays Korean in every language; the settings name each
// language in its own.
const UNTRANSLATED = new Set(['대면 미팅 녹음', '한국어']);
const HANGUL = /[\uac00-\ud7a3]/;

/** Every Korean text left on screen: text nodes and the names, tooltips and
 *  placeholders of elements. */
function koreanLeft(): string[] {
  const left: string[] = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const text = n.textContent!.trim();
    if (HANGUL.test(text) && !UNTRANSLATED.has(text)) left.push(text);
  }
  for (const el of document.body.querySelectorAll('*')) {
    for (const attr of ['title', 'aria-label', 'placeholder']) {
      const v = el.getAttribute(attr);
      if (v && HANGUL.test(v) && !UNTRANSLATED.has(v)) left.push(`${el.id || el.className}[${attr}]=${v}`);
    }
  }
  return left;
}

beforeAll(() => {
  configureServiceAccess({ getJwt: () => page.jwt, getWorkspaceId: () => page.orgId });
  configurePageLanguage();
  installFeatures(new Scope());
});

afterEach(() => applyLanguage('ko'));

describe('switching the language', () => {
  it.each([
    ['chat', 'en', 'owner'],
    ['chat', 'th', 'member'],
    ['agent', 'en', 'owner'],
    ['agent', 'zh-tw', 'owner'],
    ['agent', 'th', 'member'],
    ['dept', 'th', 'owner'],
    ['dept', 'zh-tw', 'member'],
  ] as const)('in %s mode to %s (%s) leaves no Korean text on screen', async (mode, lang, role) => {
    document.body.innerHTML = '<div id="app"></div>';
    localStorage.clear();
    applyLanguage('ko');
    signIn('ws-a', [{ id: 'ws-a', name: 'Acme', role }]);
    host.calls = [];
    host.failures = {};
    host.answers = workspaceAnswers({ get_db_grants: { grants: [] } });
    renderMainLayout();
    setViewMode(mode);
    await flush();
    expect(koreanLeft().length, 'the Korean layout shows Korean texts').toBeGreaterThan(0);
    // The way a user switches: the settings page over the layout.
    openSettings();
    document.querySelector<HTMLElement>(`.settings-lang[data-lang="${lang}"]`)!.click();
    await flush();
    expect(koreanLeft()).toEqual([]);
  });
});
