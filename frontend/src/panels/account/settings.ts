// The settings page: autonomous mode, language, font size, automatic
// approval, and the version and launcher rows. It covers the window until
// its back button or Escape, and follows language changes, launcher news and
// the workspace's settings flags in place.
//
//   openSettings();          // no-op while open; closes the account panel
//   refreshLauncherRow();    // desktop_status / hello
//   refreshLanguageMarks();  // after a language change
//   onVersionRowsDrawn(renderVersionRows);   // the update row's owner

import { applyFontScale, fontScales, type FontScale } from '../../core/fontScale';
import { Emitter } from '../../core/lifecycle';
import { chooseLanguage, getLanguage, isLanguageCode, translate, type LanguageCode } from '../../core/i18n';
import { openOverlay, type Overlay } from '../../core/overlay';
import { StorageKey, writeStorage } from '../../core/storage';
import { escapeHtml, platformKind } from '../../core/text';
import type { TextKey } from '../../core/texts';
import { sessionEvents } from '../../shell/events';
import { sessionScope } from '../../shell/scopes';
import { isMainSocketOpen, sendOnMainSocket } from '../../shell/socket';
import { page, readFontScale, readSettingFlag, writeSettingFlag } from '../../shell/state';
import { ICONS } from './icons';

/** Each language under its own name, whatever the page's language. */
export const LANGUAGE_CHOICES: readonly (readonly [LanguageCode, string])[] = [
  ['ko', '한국어'],
  ['en', 'English'],
  ['ja', '日本語'],
  ['zh-tw', '繁體中文'],
  ['zh-cn', '简体中文'],
  ['vi', 'Tiếng Việt'],
  ['th', 'ภาษาไทย'],
  ['id', 'Bahasa Indonesia'],
  ['ms', 'Bahasa Melayu'],
];

const FONT_LABELS: Record<FontScale, TextKey> = { '0.9': 'sizeSmall', '1': 'sizeMedium', '1.15': 'sizeLarge' };

/** The version rows were drawn or relabelled: their owner, the update
 *  policy, brings them in line with its state. */
export const settingsEvents = {
  versionRowsDrawn: new Emitter(),
};
export const onVersionRowsDrawn = settingsEvents.versionRowsDrawn.event;

let settings: Overlay | null = null;
let settingsPage: HTMLElement | null = null;

export function launcherStatusText(): string {
  if (!page.launcherOnline) return translate('launcherOffline');
  return page.launcherVersion ? translate('launcherVersion', { v: page.launcherVersion }) : 'launcher';
}

const key = (k: TextKey) => `data-i18n="${k}">${escapeHtml(translate(k))}`;

// The switch is named and described by its row's texts (which follow the language).
function switchRow(titleKey: TextKey, descKey: TextKey, id: string, on: boolean): string {
  return `<div class="settings-card settings-row"><div class="settings-row-text"><div id="${id}-title" class="settings-row-title" ${key(
    titleKey,
  )}</div><div id="${id}-desc" class="settings-row-desc" ${key(descKey)}</div></div><button type="button" id="${id}" class="switch${
    on ? ' on' : ''
  }" role="switch" aria-checked="${on}" aria-labelledby="${id}-title" aria-describedby="${id}-desc"></button></div>`;
}

function languageButton([code, label]: readonly [LanguageCode, string], i: number, active: LanguageCode): string {
  const on = code === active;
  return `<button type="button" class="settings-lang${i > 0 ? ' divided' : ''}" data-lang="${code}"><span class="settings-lang-label"${
    on ? ' style="font-weight:800"' : ''
  }>${escapeHtml(label)}</span>${on ? ICONS.check : ''}</button>`;
}

function fontButton(value: FontScale, current: number): string {
  const on = Math.abs(Number(value) - current) < 0.01;
  return `<button type="button" class="settings-seg-item${on ? ' on' : ''}" data-font="${value}" ${key(FONT_LABELS[value])}</button>`;
}

function section(titleKey: TextKey, body: string): string {
  return `<section class="settings-section"><h2 ${key(titleKey)}</h2>${body}</section>`;
}

function markup(): string {
  const lang = getLanguage();
  const scale = readFontScale();
  const back = escapeHtml(translate('settingsBackTitle'));
  return (
    `<div class="settings-head"><button type="button" id="settings-back" class="settings-back" title="${back}" aria-label="${back}" data-i18n-title="settingsBackTitle">${ICONS.back}</button><h1 ${key(
      'settings',
    )}</h1></div>` +
    section(
      'autonomousSection',
      switchRow('autonomousTitle', 'autonomousDescChat', 'set-autonomous', readSettingFlag('autonomous', true)),
    ) +
    section(
      'language',
      `<div class="settings-card settings-langs">${LANGUAGE_CHOICES.map((c, i) => languageButton(c, i, lang)).join('')}</div>`,
    ) +
    section('fontSize', `<div class="settings-seg">${fontScales.map((v) => fontButton(v, scale)).join('')}</div>`) +
    section('approvalTitle', switchRow('autoApprove', 'autoApproveDescChat', 'set-autoapprove', readSettingFlag('autoApprove', false))) +
    `<div class="settings-versions"><div class="settings-version app"></div><div id="set-launcher" class="settings-version"></div><button type="button" id="set-launcher-update" class="launcher-update-btn" ${key(
      'launcherUpdateBtn',
    )}</button></div>`
  );
}

function setSwitch(id: string, on: boolean): void {
  const s = document.getElementById(id);
  if (!s) return;
  s.classList.toggle('on', on);
  s.setAttribute('aria-checked', String(on));
}

/** Stores a flag and tells the worker, when the socket is open, for the active workspace. */
function toggleFlag(id: string, flag: 'autonomous' | 'autoApprove', type: string): void {
  const on = !document.getElementById(id)?.classList.contains('on');
  writeSettingFlag(flag, on);
  setSwitch(id, on);
  if (isMainSocketOpen()) sendOnMainSocket({ type, value: on, orgId: page.orgId });
}

/** Asks the user's PC launcher to update itself; only while it is online. */
export function requestLauncherUpdate(): void {
  if (!page.launcherOnline || !isMainSocketOpen()) return;
  sendOnMainSocket({ type: 'launcher_update' });
}

function chooseFont(button: HTMLElement): void {
  const value = button.dataset.font ?? '1';
  writeStorage(StorageKey.fontScale, value);
  applyFontScale(value);
  settingsPage?.querySelectorAll('.settings-seg-item').forEach((b) => b.classList.toggle('on', b === button));
}

function refreshAppVersionRow(): void {
  const row = settingsPage?.querySelector('.settings-version.app');
  if (row) row.textContent = translate('appVersion', { p: platformKind(), v: page.appVersion });
}

export function isSettingsOpen(): boolean {
  return !!settingsPage?.isConnected;
}

export function closeSettings(): void {
  settings?.remove();
  settings = null;
  settingsPage = null;
}

export function openSettings(): void {
  // A redraw of the root (a sign-in screen after a lost connection) can take
  // the page away without closing it: that one counts as closed.
  if (settingsPage && !settingsPage.isConnected) closeSettings();
  if (settingsPage || document.querySelector('.settings-page')) return;
  sessionEvents.closeAccountPanel.fire();
  const root = document.getElementById('app');
  if (!root) return;
  const open = openOverlay({ scope: sessionScope(), className: 'settings-page', html: markup(), parent: root });
  settings = open;
  const el = open.el;
  settingsPage = el;
  // A sign-out takes the page away however it happens.
  open.scope.onDispose(() => {
    if (settings !== open) return;
    settings = null;
    settingsPage = null;
  });
  refreshAppVersionRow();
  refreshLauncherRow();
  settingsEvents.versionRowsDrawn.fire();

  open.holdKeys({ onEscape: () => closeSettings() });
  el.querySelector('#settings-back')?.addEventListener('click', () => closeSettings());
  el.querySelector('#set-autonomous')?.addEventListener('click', () => toggleFlag('set-autonomous', 'autonomous', 'set_autonomous'));
  el.querySelector('#set-autoapprove')?.addEventListener('click', () => toggleFlag('set-autoapprove', 'autoApprove', 'set_auto_approve'));
  el.querySelector('#set-launcher-update')?.addEventListener('click', () => requestLauncherUpdate());
  el.querySelectorAll<HTMLElement>('.settings-lang').forEach((b) =>
    b.addEventListener('click', () => {
      const code = b.dataset.lang;
      if (!isLanguageCode(code)) return;
      chooseLanguage(code);
      refreshLanguageMarks();
    }),
  );
  el.querySelectorAll<HTMLElement>('.settings-seg-item').forEach((b) => b.addEventListener('click', () => chooseFont(b)));
}

export function refreshLauncherRow(): void {
  if (!settingsPage) return;
  const row = settingsPage.querySelector<HTMLElement>('#set-launcher');
  if (row) {
    row.classList.toggle('off', !page.launcherOnline);
    row.textContent = launcherStatusText();
  }
  const button = settingsPage.querySelector<HTMLButtonElement>('#set-launcher-update');
  if (button) button.disabled = !page.launcherOnline;
}

export function refreshLanguageMarks(): void {
  if (!settingsPage) return;
  const lang = getLanguage();
  settingsEvents.versionRowsDrawn.fire();
  settingsPage.querySelectorAll<HTMLElement>('.settings-lang').forEach((b) => {
    const on = b.dataset.lang === lang;
    const label = b.querySelector<HTMLElement>('.settings-lang-label');
    if (label) label.style.fontWeight = on ? '800' : '';
    const check = b.querySelector('.settings-lang-check');
    if (on && !check) b.insertAdjacentHTML('beforeend', ICONS.check);
    if (!on) check?.remove();
  });
}

/** The workspace's flags changed (`org_settings`): the switches follow them. */
export function refreshSettingSwitches(): void {
  if (!settingsPage) return;
  setSwitch('set-autonomous', readSettingFlag('autonomous', true));
  setSwitch('set-autoapprove', readSettingFlag('autoApprove', false));
}

/** What a language change renews beyond the marked texts. */
export function relabelSettings(): void {
  if (!settingsPage) return;
  refreshAppVersionRow();
  refreshLauncherRow();
  refreshLanguageMarks();
}
