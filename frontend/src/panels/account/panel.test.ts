import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { keyboardHeld } from '../../core/modal';
import { FakeSocket } from '../../shell/testing';
import { click, flush, key, signIn, standardAnswers, stubOtt } from './fixture';

import { testHost as host } from '../../core/__mocks__/bridge';
vi.mock('../../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);

(await import('../../shell/login')).installLogin((await import('../../shell/scopes')).pageScope);
const { openAccountPanel, closeAccountPanel, PANEL_REMOVE_DELAY_MS } = await import('./panel');
const { installAccount, relabelAccountViews } = await import('./install');
const { page } = await import('../../shell/state');
const { renderMainLayout } = await import('../../shell/layout');
const { detachMainSocket, handleSocketMessage } = await import('../../shell/socket');
const { applyLanguage, chooseLanguage, configureLanguage } = await import('../../core/i18n');
const { cachePut } = await import('../../core/swrCache');

installAccount();
configureLanguage({ rebuildViews: relabelAccountViews });

const backdrop = () => document.querySelector<HTMLElement>('.acct-backdrop');
const items = () => [...document.querySelectorAll<HTMLElement>('.acct-item')].map((b) => b.dataset.act);
const text = (sel: string) => document.querySelector(sel)?.textContent ?? null;

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  detachMainSocket();
  applyLanguage('ko');
  standardAnswers(host);
  signIn();
  renderMainLayout();
});
afterEach(() => {
  closeAccountPanel();
  vi.useRealTimers();
});

describe('account panel', () => {
  it.each([
    ['hello', { type: 'hello', status: { desktopOnline: true, desktopVersion: '2.0' } }],
    ['desktop_status', { type: 'desktop_status', online: false }],
  ])('keeps focus on the same item, the same element, when %s draws it anew', (_name, message) => {
    openAccountPanel();
    const item = document.querySelector<HTMLElement>('.acct-item[data-act="settings"]')!;
    item.focus();
    handleSocketMessage(message);
    expect([document.activeElement === item, item.isConnected]).toEqual([true, true]);
  });

  it('opens from the sidebar account label once, fades in on the next frame and closes after 180 ms', async () => {
    vi.useFakeTimers();
    click('.sb-account');
    click('.sb-account');
    expect(document.querySelectorAll('.acct-backdrop')).toHaveLength(1);
    expect(backdrop()!.parentElement!.id).toBe('app');
    expect(backdrop()!.classList.contains('show')).toBe(false);
    await vi.advanceTimersToNextFrame();
    expect(backdrop()!.classList.contains('show')).toBe(true);
    expect(backdrop()!.querySelector('.acct-panel')!.getAttribute('aria-label')).toBe('계정');

    closeAccountPanel();
    expect([!!backdrop(), backdrop()!.classList.contains('show')]).toEqual([true, false]);
    openAccountPanel(); // still present while it fades: nothing
    expect(document.querySelectorAll('.acct-backdrop')).toHaveLength(1);
    vi.advanceTimersByTime(PANEL_REMOVE_DELAY_MS - 1);
    expect(backdrop()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(backdrop()).toBeNull();
  });

  it.each([
    ['Escape', () => key('Escape')],
    ['a click on the backdrop', () => backdrop()!.click()],
  ])('%s closes it; a click inside the panel does not', (_n, close) => {
    openAccountPanel();
    click('.acct-panel');
    click('.acct-id');
    expect(backdrop()!.isConnected && !!document.querySelector('.acct-panel')).toBe(true);
    close();
    openAccountPanel();
    expect(document.querySelectorAll('.acct-backdrop')).toHaveLength(1); // closing one still fading
    expect(key('Escape').defaultPrevented).toBe(false);
  });

  it('lets go of the keyboard when closed, while the panel still fades out', () => {
    openAccountPanel();
    expect(keyboardHeld()).toBe(true);
    closeAccountPanel();
    expect([keyboardHeld(), !!backdrop()?.isConnected]).toEqual([false, true]);
  });

  it.each([
    ['name and e-mail', { name: 'Ann', email: 'ann@x.io' }, 'A', 'Ann', 'ann@x.io'],
    ['no name: the e-mail as the name', { name: '', email: 'zed@x.io' }, 'Z', 'zed@x.io', 'zed@x.io'],
    ['no e-mail: the name, no e-mail line', { name: 'bo', email: '' }, 'B', 'bo', null],
    ['neither: the fallback', { name: '', email: '' }, '사', '사용자', null],
    ['the label trimmed before its first letter', { name: ' éa', email: '' }, 'É', ' éa', null],
  ])('identity with %s', (_n, user, avatar, name, email) => {
    page.user = user;
    openAccountPanel();
    expect([text('.acct-av'), text('.acct-name'), text('.acct-email')]).toEqual([avatar, name, email]);
  });

  it.each([
    ['an owner', 'ws-a', ['billing', 'create', 'settings', 'logout']],
    ['an admin', 'ws-c', ['billing', 'create', 'settings', 'logout']],
    ['a member', 'ws-b', ['create', 'settings', 'logout']],
    ['no active workspace', 'gone', ['create', 'settings', 'logout']],
  ])('items for %s', (_n, orgId, expected) => {
    page.orgId = orgId;
    openAccountPanel();
    expect(items()).toEqual(expected);
    expect(text('.acct-section-label')).toBe('워크스페이스');
  });

  it('billing opens the signed-in billing page of the active workspace and closes the panel', async () => {
    const fetchMock = stubOtt('ott-9');
    openAccountPanel();
    click('.acct-item[data-act="billing"]');
    expect(backdrop()!.classList.contains('show')).toBe(false);
    await flush();
    await flush();
    const [url, init] = fetchMock.mock.calls[0];
    expect([url, init!.method, JSON.parse(String(init!.body))]).toEqual(['https://api.ornave.app/api/auth/ott', 'POST', { orgId: 'ws-a' }]);
    const opened = host.calls.find((c) => c.cmd === 'open_external')!.args.url as string;
    expect(opened).toBe('https://api.ornave.app/api/auth/handoff?ott=ott-9&ws=ws-a&next=billing&locale=ko');
  });

  it('a failed hand-off alerts embedFailed', async () => {
    stubOtt(null);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    openAccountPanel();
    click('.acct-item[data-act="billing"]');
    await flush();
    await flush();
    expect(alert).toHaveBeenCalledWith('불러오지 못했습니다');
    expect(host.commands()).not.toContain('open_external');
    alert.mockRestore();
  });

  it('settings opens the settings page and closes the panel; create opens the dialog over it', () => {
    openAccountPanel();
    click('.acct-item[data-act="create"]');
    expect([!!document.querySelector('.ws-create-backdrop'), !!backdrop()?.querySelector('.acct-panel')]).toEqual([true, true]);
    document.querySelector('.ws-create-backdrop')!.remove();
    click('.acct-item[data-act="settings"]');
    expect(!!document.querySelector('#app > .settings-page')).toBe(true);
    expect(backdrop()!.classList.contains('show')).toBe(false);
    document.querySelector('.settings-page')!.remove();
  });

  it('redraws in the new language while open', () => {
    openAccountPanel();
    chooseLanguage('en');
    expect(items()).toHaveLength(4);
    expect([text('.acct-section-label'), text('.acct-item[data-act="logout"]')]).toEqual(['Workspace', 'Sign out']);
  });

  it('sign-out: back to the sign-in screen; session keys, cache and keyring entry gone; language and settings kept', async () => {
    localStorage.setItem('tw_org', 'ws-a');
    localStorage.setItem('tw_ws', 'Acme');
    localStorage.setItem('tw_name', 'Ann');
    localStorage.setItem('tw_email', 'ann@x.io');
    localStorage.setItem('tw_set_autonomous', '0');
    localStorage.setItem('tw_set_font', '1.15');
    cachePut('ws-a', 'convos', [{ id: 'c', title: 't' }]);
    applyLanguage('vi');
    openAccountPanel();
    click('.acct-item[data-act="logout"]');
    await flush();
    expect(!!document.querySelector('#app .login')).toBe(true);
    expect(backdrop()).toBeNull();
    expect(host.commands()).toContain('session_secret_delete');
    expect(['tw_org', 'tw_ws', 'tw_name', 'tw_email'].map((k) => localStorage.getItem(k))).toEqual([null, null, null, null]);
    expect(Object.keys(localStorage).filter((k) => k.startsWith('tw_swr_'))).toEqual([]);
    expect(['tw_lang', 'tw_set_autonomous', 'tw_set_font'].map((k) => localStorage.getItem(k))).toEqual(['vi', '0', '1.15']);
    expect([page.jwt, page.orgId, page.wsName]).toEqual(['', '', 'ORNAVE']);
  });

  it('escapes the user identity', () => {
    page.user = { name: '<img src=x onerror=1>', email: '"><b>e</b>' };
    openAccountPanel();
    expect(document.querySelector('.acct-panel img, .acct-panel b')).toBeNull();
    expect(text('.acct-name')).toBe('<img src=x onerror=1>');
  });
});
