import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { keyboardHeld } from '../../core/modal';
import { FakeSocket } from '../../shell/testing';
import { click, key, mainSocket, sentFrames, signIn, standardAnswers } from './fixture';

import { testHost as host } from '../../core/__mocks__/bridge';
vi.mock('../../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);

const { openSettings, closeSettings, onVersionRowsDrawn, LANGUAGE_CHOICES } = await import('./settings');
const { openAccountPanel, closeAccountPanel } = await import('./panel');
const { installAccount, relabelAccountViews } = await import('./install');
const { page } = await import('../../shell/state');
const { endSessionScope } = await import('../../shell/scopes');
const { detachMainSocket, handleSocketMessage } = await import('../../shell/socket');
const { applyLanguage, configureLanguage, getLanguage } = await import('../../core/i18n');

installAccount();
configureLanguage({ rebuildViews: relabelAccountViews });
const renderVersionRows = vi.fn();
onVersionRowsDrawn(renderVersionRows);

const settingsPage = () => document.querySelector<HTMLElement>('.settings-page');
const el = <T extends HTMLElement = HTMLElement>(sel: string) => document.querySelector<T>(sel)!;
const isOn = (sel: string) => el(sel).classList.contains('on');
const titleCalls = () => host.calls.filter((c) => c.cmd === 'window|set_title').length;

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  document.documentElement.style.removeProperty('--font-scale');
  detachMainSocket();
  standardAnswers(host);
  host.answers['window|set_title'] = null;
  applyLanguage('ko');
  signIn();
  renderVersionRows.mockClear();
});
afterEach(() => {
  closeSettings();
  closeAccountPanel();
});

describe('settings page', () => {
  it('opens once on the page root, closing the account panel, and draws the update row after itself', async () => {
    openAccountPanel();
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    expect(document.querySelector('.acct-backdrop.show')).not.toBeNull();
    openSettings();
    openSettings();
    expect(document.querySelectorAll('#app > .settings-page')).toHaveLength(1);
    expect(document.querySelector('.acct-backdrop.show')).toBeNull();
    expect(renderVersionRows).toHaveBeenCalledTimes(1);
    expect([el('#settings-back').title, el('.settings-page h1').textContent]).toEqual(['뒤로', '설정']);
  });

  it.each([
    ['the back button', () => click('#settings-back')],
    ['Escape', () => key('Escape')],
  ])('%s closes it', (_n, close) => {
    openSettings();
    close();
    expect(settingsPage()).toBeNull();
    openSettings();
    expect(settingsPage()).not.toBeNull();
  });

  it.each([
    ['nothing stored: autonomous on, auto-approve off, medium size', {}, [true, false], '1'],
    ['stored flags and the large size', { tw_set_autonomous: '0', tw_set_autoApprove: '1', tw_set_font: '1.15' }, [false, true], '1.15'],
    ['a stored small size', { tw_set_font: '0.9' }, [true, false], '0.9'],
    ['an unreadable size: medium', { tw_set_font: 'big' }, [true, false], '1'],
  ])('starts from %s', (_n, stored, switches, font) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    openSettings();
    expect([isOn('#set-autonomous'), isOn('#set-autoapprove')]).toEqual(switches);
    expect([...document.querySelectorAll<HTMLElement>('.settings-seg-item.on')].map((b) => b.dataset.font)).toEqual([font]);
  });

  it('lists the nine languages under their own names, the active one bold with a check mark', () => {
    applyLanguage('ja');
    openSettings();
    const buttons = [...document.querySelectorAll<HTMLElement>('.settings-lang')];
    expect(buttons.map((b) => [b.dataset.lang, b.textContent])).toEqual(LANGUAGE_CHOICES.map(([c, l]) => [c, l]));
    expect(buttons.map((b) => b.classList.contains('divided'))).toEqual([false, true, true, true, true, true, true, true, true]);
    const marked = buttons.filter((b) => b.querySelector('.settings-lang-check')).map((b) => b.dataset.lang);
    const bold = buttons.filter((b) => b.querySelector<HTMLElement>('.settings-lang-label')!.style.fontWeight === '800');
    expect([marked, bold.map((b) => b.dataset.lang)]).toEqual([['ja'], ['ja']]);
  });

  it('choosing a language relabels the page in place and moves the marks; the active one again changes nothing', () => {
    openSettings();
    const page0 = settingsPage();
    const before = titleCalls();
    click('.settings-lang[data-lang="ko"]');
    expect(titleCalls()).toBe(before);
    click('.settings-lang[data-lang="en"]');
    expect([getLanguage(), localStorage.getItem('tw_lang'), settingsPage()]).toEqual(['en', 'en', page0]);
    expect([el('.settings-page h1').textContent, el('#settings-back').title, el('#set-launcher').textContent]).toEqual([
      'Settings',
      'Back',
      'launcher offline',
    ]);
    expect(el('[data-font="1.15"]').textContent).toBe('Large');
    const marked = [...document.querySelectorAll<HTMLElement>('.settings-lang')].filter((b) => b.querySelector('.settings-lang-check'));
    expect(marked.map((b) => b.dataset.lang)).toEqual(['en']);
    expect(el('[data-lang="ko"] .settings-lang-label').style.fontWeight).toBe('');
    expect(el('[data-lang="en"] .settings-lang-label').style.fontWeight).toBe('800');
    expect(renderVersionRows.mock.calls.length).toBeGreaterThanOrEqual(2);
  });

  it('choosing 1.15 stores it, enlarges the page at once and marks the large button', () => {
    openSettings();
    click('[data-font="1.15"]');
    expect(localStorage.getItem('tw_set_font')).toBe('1.15');
    expect(document.documentElement.style.getPropertyValue('--font-scale')).toBe('1.15');
    expect([...document.querySelectorAll<HTMLElement>('.settings-seg-item.on')].map((b) => b.dataset.font)).toEqual(['1.15']);
    closeSettings();
    openSettings();
    expect(isOn('[data-font="1.15"]')).toBe(true);
  });

  it.each([
    ['autonomous', '#set-autonomous', 'tw_set_autonomous', 'set_autonomous', false],
    ['auto-approve', '#set-autoapprove', 'tw_set_autoApprove', 'set_auto_approve', true],
  ])('the %s switch stores its state and tells the worker for the active workspace', (_n, sel, storeKey, type, first) => {
    const socket = mainSocket(true);
    openSettings();
    click(sel);
    click(sel);
    expect(sentFrames(socket)).toEqual([
      { type, value: first, orgId: 'ws-a' },
      { type, value: !first, orgId: 'ws-a' },
    ]);
    expect([localStorage.getItem(storeKey), isOn(sel), el(sel).getAttribute('aria-checked')]).toEqual([
      first ? '0' : '1',
      !first,
      String(!first),
    ]);
  });

  it('switching autonomous mode off while the socket is down stores "0" and sends nothing', () => {
    const socket = mainSocket(false);
    openSettings();
    click('#set-autonomous');
    expect([localStorage.getItem('tw_set_autonomous'), socket.sent]).toEqual(['0', []]);
  });

  it('org_settings from the worker sets both switches while the page is open', () => {
    openSettings();
    handleSocketMessage({ type: 'org_settings', autonomous: false, autoApprove: true });
    expect([isOn('#set-autonomous'), isOn('#set-autoapprove')]).toEqual([false, true]);
    handleSocketMessage({ type: 'org_settings', autoApprove: false });
    expect([isOn('#set-autonomous'), isOn('#set-autoapprove')]).toEqual([false, false]);
  });

  it('shows the program version for this platform', () => {
    page.appVersion = '0.2.0';
    openSettings();
    expect(el('.settings-versions .settings-version.app').textContent).toMatch(/^chatapp-(windows|mac|linux) v0\.2\.0$/);
  });

  it.each([
    ['offline', { type: 'desktop_status', online: false }, 'launcher 꺼짐', true],
    ['online without a version', { type: 'desktop_status', online: true }, 'launcher', false],
    ['online with a version', { type: 'desktop_status', online: true, launcherVersion: '2.4.1' }, 'launcher v2.4.1', false],
    ['online through hello', { type: 'hello', status: { desktopOnline: true, launcherVersion: '3.0' } }, 'launcher v3.0', false],
  ])('the launcher row follows the socket: %s', (_n, frame, shown, off) => {
    openSettings();
    handleSocketMessage(frame);
    expect([el('#set-launcher').textContent, el('#set-launcher').classList.contains('off')]).toEqual([shown, off]);
    expect(el<HTMLButtonElement>('#set-launcher-update').disabled).toBe(off);
  });

  it('the launcher update button sends launcher_update only while the launcher is online', () => {
    const socket = mainSocket(true);
    openSettings();
    const button = el<HTMLButtonElement>('#set-launcher-update');
    button.disabled = false; // pressed anyway while offline
    button.click();
    expect(socket.sent).toEqual([]);
    handleSocketMessage({ type: 'desktop_status', online: true });
    button.click();
    expect(sentFrames(socket)).toEqual([{ type: 'launcher_update' }]);
  });

  it('opens again after a redraw of the root took it away, dropping the old Escape binding', () => {
    openSettings();
    document.getElementById('app')!.innerHTML = '<div class="login"></div>';
    openSettings();
    expect([!!settingsPage(), keyboardHeld()]).toEqual([true, true]);
    key('Escape');
    expect([settingsPage(), keyboardHeld()]).toEqual([null, false]);
  });

  it('sign-out takes the page down with its Escape binding', () => {
    openSettings();
    endSessionScope();
    expect(settingsPage()).toBeNull();
    document.body.insertAdjacentHTML('beforeend', '<div class="settings-page" id="other"></div>');
    key('Escape');
    expect(document.getElementById('other')).not.toBeNull();
  });
});
