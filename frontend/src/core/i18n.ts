// The page's languages and texts. Every text a view shows comes from
// translate(key, {name: ...}); markup that must follow a language change names
// its key in data-i18n (text), data-i18n-ph (placeholder), data-i18n-title,
// data-i18n-label (the name of a list, `placeAttrs`) or data-i18n-ws (a text
// naming the active workspace as {name}). A view drawn in code with other
// texts is redrawn by rebuildViews.
//
//   applyLanguage(initialLanguage());        // at start-up
//   chooseLanguage('vi');                    // settings page: switch and relabel
//   relabelWorkspaceTexts();                 // the workspace's name changed
//   configureLanguage({ getWorkspaceName, getWorkspaceLocale, rebuildViews });

import { setWindowTitle } from './host';
import { StorageKey, readStorage, writeStorage } from './storage';
import { escapeHtml } from './text';
import { uiTexts, type TextKey } from './texts';

export const supportedLanguages = ['ko', 'en', 'ja', 'zh-tw', 'zh-cn', 'vi', 'th', 'id', 'ms'] as const;
export type LanguageCode = (typeof supportedLanguages)[number];

export function isLanguageCode(x: unknown): x is LanguageCode {
  return typeof x === 'string' && (supportedLanguages as readonly string[]).includes(x);
}

let currentLanguage: LanguageCode = 'ko';

export function getLanguage(): LanguageCode {
  return currentLanguage;
}

interface LanguageConfig {
  /** Display name of the active workspace, for the empty-chat description. */
  getWorkspaceName: () => string;
  /** `locale` of the active workspace's record, if any. */
  getWorkspaceLocale: () => string | null | undefined;
  /** Rebuilds the views that build their texts in code (each only when on
   *  screen) and clears the chat's step line. */
  rebuildViews: () => void;
}

let config: LanguageConfig = {
  getWorkspaceName: () => 'ORNAVE',
  getWorkspaceLocale: () => null,
  rebuildViews: () => {},
};

export function configureLanguage(c: Partial<LanguageConfig>): void {
  config = { ...config, ...c };
}

const TRADITIONAL_SUBTAGS = new Set(['tw', 'hk', 'mo', 'hant']);

export function normalizeLanguage(tag: string | null | undefined): LanguageCode {
  if (!tag) return 'ko';
  const t = tag.trim().toLowerCase().replace(/_/g, '-');
  if (isLanguageCode(t)) return t;
  if (t.startsWith('zh')) return t.split('-').some((s) => TRADITIONAL_SUBTAGS.has(s)) ? 'zh-tw' : 'zh-cn';
  const primary = t.split('-')[0];
  return isLanguageCode(primary) ? primary : 'ko';
}

export function initialLanguage(preferred: string = navigator.language): LanguageCode {
  const stored = readStorage(StorageKey.lang);
  return isLanguageCode(stored) ? stored : normalizeLanguage(preferred);
}

export function translate(key: TextKey, values?: Record<string, unknown>): string {
  let text = uiTexts[currentLanguage]?.[key] ?? uiTexts.ko[key] ?? '';
  if (values) {
    // String.replace with a string pattern replaces the first occurrence only;
    // a function keeps "$" sequences in the value literal.
    for (const [name, value] of Object.entries(values)) text = text.replace('{' + name + '}', () => String(value));
  }
  return text;
}

export function applyLanguage(code: LanguageCode): void {
  currentLanguage = code;
  document.documentElement.setAttribute('lang', code);
  writeStorage(StorageKey.lang, code);
  setWindowTitle(translate('chat_title'));
}

function relabel(root: ParentNode, attr: string, apply: (el: Element, text: string) => void, values?: Record<string, unknown>): void {
  root.querySelectorAll(`[${attr}]`).forEach((el) => {
    const key = el.getAttribute(attr) as TextKey;
    apply(el, translate(key, values));
  });
}

/** Texts that name the active workspace (`data-i18n-ws`), in the language
 *  on screen. */
export function relabelWorkspaceTexts(name: string = config.getWorkspaceName()): void {
  relabel(document, 'data-i18n-ws', (el, t) => (el.textContent = t), { name });
}

/** The role and name of a list the focus may rest on (core/focus.ts), its
 *  name following the language. */
export function placeAttrs(role: string, key: TextKey): string {
  return `role="${role}" aria-label="${escapeHtml(translate(key))}" data-i18n-label="${key}"`;
}

/** The attribute that marks a text naming the workspace, with its key. */
export function workspaceTextAttr(key: TextKey): string {
  return `data-i18n-ws="${key}"`;
}

export function relabelDocument(): void {
  relabel(document, 'data-i18n', (el, t) => (el.textContent = t));
  relabel(document, 'data-i18n-ph', (el, t) => el.setAttribute('placeholder', t));
  relabel(document, 'data-i18n-title', (el, t) => {
    el.setAttribute('title', t);
    // An icon-only button's name is its tooltip.
    if (el.hasAttribute('aria-label')) el.setAttribute('aria-label', t);
  });
  relabel(document, 'data-i18n-label', (el, t) => el.setAttribute('aria-label', t));
  relabelWorkspaceTexts();
  config.rebuildViews();
}

export function chooseLanguage(code: LanguageCode): void {
  if (code === currentLanguage) return;
  applyLanguage(code);
  relabelDocument();
}

export function adoptWorkspaceLocale(relabelAfter: boolean): void {
  const locale = config.getWorkspaceLocale();
  if (!locale) return;
  const code = normalizeLanguage(locale);
  if (code === currentLanguage) return;
  applyLanguage(code);
  if (relabelAfter) relabelDocument();
}
