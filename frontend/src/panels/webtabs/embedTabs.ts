// The service's own web site (apps, mail, pages, meetings) in a frame inside
// the window, signed in through a one-time token so the user does not sign in
// again on the web. The tabs take the place of the main layout until the user
// goes back.
//
//   configureEmbedTabs({ apiBase, webOrigin, getLocale, onBack });   // once, at load; the session from core/serviceAccess
//   mountEmbedTabs(document.getElementById('app')!, 'apps');
//   unmountEmbedTabs();              // back button, workspace switch, sign-out
//
// The shown tabs are a scope under the workspace they are signed in to, and
// every load a scope under that with a fresh token: a token, a frame event or
// a time-out of a load that was overtaken, unmounted or outlived its
// workspace changes nothing.

import { MutableDisposable, type Scope } from '../../core/lifecycle';
import { sessionJwt, sessionWorkspaceId, timedFetch } from '../../core/serviceAccess';
import { translate } from '../../core/i18n';
import { patch } from '../../core/patch';
import { escapeHtml } from '../../core/text';
import type { TextKey } from '../../core/texts';
import { workspaceScope } from '../../shell/scopes';

export type EmbedTabKey = 'apps' | 'mail' | 'pages' | 'meetings';

/** The tabs in the order of the tab bar; the key is what the hand-off's `next` names. */
export const EMBED_TABS: readonly { key: EmbedTabKey; label: TextKey }[] = [
  { key: 'apps', label: 'tabApps' },
  { key: 'mail', label: 'gwTabMail' },
  { key: 'pages', label: 'gwTabPages' },
  { key: 'meetings', label: 'gwTabMeetings' },
];

/** A frame that has not finished loading by then is given up. */
export const EMBED_LOAD_TIMEOUT_MS = 12_000;

export const OTT_UNAVAILABLE = 'ott_unavailable';

export interface EmbedTabsConfig {
  /** The service's HTTPS origin, for the token request. */
  apiBase: string;
  /** The service's HTTPS origin, for the hand-off page (the only origin frames may show). */
  webOrigin: string;
  getLocale: () => string;
  /** Draws the main layout again. */
  onBack: () => void;
}

let config: EmbedTabsConfig = {
  apiBase: '',
  webOrigin: '',
  getLocale: () => 'ko',
  onBack: () => {},
};

export function configureEmbedTabs(c: EmbedTabsConfig): void {
  config = { ...c, apiBase: c.apiBase.replace(/\/+$/, ''), webOrigin: c.webOrigin.replace(/\/+$/, '') };
}

let container: HTMLElement | null = null;
let current: EmbedTabKey = 'apps';
// From mount to unmount; none while the tabs are not shown.
let view: Scope | null = null;
// The newest load; starting another, unmounting or the view's end ends it.
const load = new MutableDisposable<Scope>();
const loadTimeout = new MutableDisposable();

function clearTimeoutTimer(): void {
  loadTimeout.clear();
}

/** The shown tabs' scope, for tests that check what the hidden ones leave. */
export function embedTabsScope(): Scope | null {
  return view;
}

export function embedTabsShown(): boolean {
  return container !== null;
}

export function currentEmbedTab(): EmbedTabKey {
  return current;
}

/** The one-time token that signs the next frame in; rejects with "ott_unavailable". */
export async function requestOneTimeToken(signal?: AbortSignal): Promise<string> {
  let ott: unknown;
  try {
    const body = await timedFetch(
      config.apiBase + '/api/auth/ott',
      {
        method: 'POST',
        headers: { Authorization: 'Bearer ' + sessionJwt(), 'Content-Type': 'application/json' },
        body: JSON.stringify({ orgId: sessionWorkspaceId() }),
        signal,
      },
      (res): Promise<unknown> => {
        if (res.status < 200 || res.status > 299) throw new Error(OTT_UNAVAILABLE);
        return res.json();
      },
    );
    ott = typeof body === 'object' && body !== null ? (body as Record<string, unknown>).ott : undefined;
  } catch {
    throw new Error(OTT_UNAVAILABLE);
  }
  if (typeof ott !== 'string' || !ott) throw new Error(OTT_UNAVAILABLE);
  return ott;
}

/** The signed-in address of one tab, with a token of its own. */
export async function handoffUrl(tab: EmbedTabKey, signal?: AbortSignal): Promise<string> {
  const ott = await requestOneTimeToken(signal);
  // URLSearchParams writes the form encoding: blanks as "+", the rest as %XX.
  const q = new URLSearchParams();
  q.append('ott', ott);
  q.append('ws', sessionWorkspaceId());
  q.append('next', tab);
  q.append('locale', config.getLocale());
  q.append('embed', '1');
  return config.webOrigin + '/api/auth/handoff?' + q.toString();
}

const BACK_ICON =
  '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M15 18l-6-6 6-6"/></svg>';

const t = (k: TextKey) => escapeHtml(translate(k));

function shellMarkup(): string {
  const tabs = EMBED_TABS.map(
    ({ key, label }) =>
      `<button type="button" class="emb-tab" role="tab" data-mod="${key}" aria-selected="false" data-i18n="${label}">${t(label)}</button>`,
  ).join('');
  return (
    '<div class="emb-shell">' +
    '<div class="emb-head">' +
    `<button type="button" id="embback" class="emb-back" title="${t('dmBack')}" data-i18n-title="dmBack">${BACK_ICON}<span data-i18n="dmBack">${t('dmBack')}</span></button>` +
    `<div class="emb-tabs" role="tablist">${tabs}</div>` +
    '</div>' +
    '<div id="embbody" class="emb-body"></div>' +
    '</div>'
  );
}

function body(): HTMLElement | null {
  return container?.querySelector<HTMLElement>('#embbody') ?? null;
}

function markTabs(): void {
  container?.querySelectorAll<HTMLElement>('.emb-tab').forEach((b) => {
    const on = b.dataset.mod === current;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  });
}

function showNote(key: TextKey, withRetry: boolean): void {
  const b = body();
  if (!b) return;
  const retry = withRetry
    ? `<div><button type="button" id="embretry" class="emb-retry" data-i18n="embedRetry">${t('embedRetry')}</button></div>`
    : '';
  patch(b, `<div class="emb-note"><div data-i18n="${key}">${t(key)}</div>${retry}</div>`);
}

function showFailure(): void {
  clearTimeoutTimer();
  showNote('embedFailed', true);
}

function isTabKey(x: string | undefined): x is EmbedTabKey {
  return EMBED_TABS.some((tab) => tab.key === x);
}

function onShellClick(e: Event): void {
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return;
  if (target.closest('#embback')) {
    unmountEmbedTabs();
    config.onBack();
    return;
  }
  if (target.closest('#embretry')) {
    void loadEmbedTab(current);
    return;
  }
  const tab = target.closest<HTMLElement>('.emb-tab');
  if (tab && isTabKey(tab.dataset.mod) && tab.dataset.mod !== current) void loadEmbedTab(tab.dataset.mod);
}

/** Shows the tabs in `where` and loads the first one. */
export function mountEmbedTabs(where: HTMLElement, first: EmbedTabKey = 'apps'): void {
  view?.dispose();
  view = workspaceScope().child();
  container = where;
  current = first;
  // Another view in the container (the main window) goes first, so that
  // none of its nodes, with its listeners, becomes one of the tabs'.
  if (!where.querySelector(':scope > .emb-shell')) where.replaceChildren();
  patch(where, shellMarkup());
  const shell = where.querySelector('.emb-shell');
  if (shell) view.listen(shell, 'click', onShellClick);
  void loadEmbedTab(first);
}

/** Forgets the container and voids every pending load. */
export function unmountEmbedTabs(): void {
  container = null;
  load.clear();
  clearTimeoutTimer();
  view?.dispose();
  view = null;
}

export async function loadEmbedTab(tab: EmbedTabKey): Promise<void> {
  if (!container || !view) return;
  current = tab;
  const mine = view.child();
  load.value = mine;
  clearTimeoutTimer();
  markTabs();
  showNote('embedLoading', false);
  let url: string;
  try {
    url = await handoffUrl(tab, mine.signal);
  } catch {
    if (!mine.signal.aborted) showFailure();
    return;
  }
  // Overtaken or hidden meanwhile: this token stays unused.
  if (mine.signal.aborted) return;
  const b = body();
  if (!b) return;
  const frame = document.createElement('iframe');
  frame.className = 'emb-frame';
  frame.referrerPolicy = 'no-referrer';
  frame.title = translate(EMBED_TABS.find((x) => x.key === tab)!.label);
  mine.listen(frame, 'load', () => frame.classList.add('ready'));
  mine.listen(frame, 'error', () => showFailure());
  frame.src = url;
  b.replaceChildren(frame);
  loadTimeout.value = mine.timeout(() => {
    if (!frame.classList.contains('ready')) showFailure();
  }, EMBED_LOAD_TIMEOUT_MS);
}
