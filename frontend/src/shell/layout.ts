// The main window in #app: sidebar, centre (chat or agent view), the chart
// view, the mode buttons, the two badges and the sidebar toggle. Panels that
// other modules own (notifications, direct messages, web tabs, recorder,
// account, chart, connectors) are asked for through the shell's events, and
// the little the layout needs to know of them through layoutAnswers.
//
//   renderMainLayout();   setViewMode('agent');   toggleSidebar();

import { canTakeFocus, fieldState, focusVisibly, keepCaret, rememberFocus, restoreField, type FocusMemo } from '../core/focus';
import { lineIcon } from '../core/icons';
import { placeAttrs, translate, workspaceTextAttr } from '../core/i18n';
import { MutableDisposable, type IDisposable, type Scope } from '../core/lifecycle';
import { keyName } from '../core/keys';
import { listenOnce, patch, wireOnce } from '../core/patch';
import { StorageKey, readStorage, writeStorage } from '../core/storage';
import { setAside, takeSetAside } from '../core/unsent';
import { cacheGet } from '../core/swrCache';
import { escapeHtml } from '../core/text';
import type { TextKey } from '../core/texts';
import { activeWorkspace, isManager, page, type ViewMode } from './state';
import { chatEvents, composerEvents, layoutAnswers, layoutEvents, sessionEvents } from './events';
import { sessionScope } from './scopes';

const ICON = {
  bell: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2"><path d="M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9"/><path d="M10 21h4"/></svg>',
  chat: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2"><path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z"/></svg>',
  apps: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2"><rect x="3" y="3" width="7" height="7"/><rect x="14" y="3" width="7" height="7"/><rect x="3" y="14" width="7" height="7"/><rect x="14" y="14" width="7" height="7"/></svg>',
  mic: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2"><rect x="9" y="2" width="6" height="12" rx="3"/><path d="M5 10a7 7 0 0 0 14 0M12 17v5"/></svg>',
  doc: '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2"><path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><path d="M14 2v6h6"/></svg>',
  sidebar: lineIcon(18, '<rect x="3" y="4" width="18" height="16" rx="3"/><path d="M9 4v16"/>'),
};
export const DOC_ICON = ICON.doc;

/** The notification badge: "9+" above 9, hidden at 0. */
export function notifBadgeText(n: number): string {
  return n > 9 ? '9+' : n > 0 ? String(n) : '';
}
/** The direct-message badge: "99+" above 99, hidden at 0 or below. */
export function dmBadgeText(n: number): string {
  return n > 99 ? '99+' : n > 0 ? String(n) : '';
}

function setBadge(id: string, text: string): void {
  const b = document.getElementById(id);
  if (!b) return;
  b.textContent = text;
  b.hidden = !text;
}

export function renderDmBadge(): void {
  setBadge('dmbadge', dmBadgeText(page.dmUnreadCount));
}
export function renderNotifBadge(): void {
  setBadge('notifbadge', notifBadgeText(layoutAnswers.notificationCount.ask()));
}

const t = (k: TextKey) => escapeHtml(translate(k));
const i18n = (k: TextKey) => `data-i18n="${k}">${t(k)}`;
// Icon-only buttons: the tooltip is their name too (relabelled together).
const named = (k: TextKey) => `title="${t(k)}" aria-label="${t(k)}" data-i18n-title="${k}"`;

function bell(id: string, icon: string, key: TextKey | null, label: string, badge = ''): string {
  const title = key ? t(key) : escapeHtml(label);
  const attr = key ? ` data-i18n-title="${key}"` : '';
  return `<button id="${id}" class="sb-bell" title="${title}" aria-label="${title}"${attr}>${icon}${badge}</button>`;
}

function shellClass(): string {
  const cls = ['shell'];
  if (readStorage(StorageKey.sidebarCollapsed) === '1') cls.push('collapsed');
  if (page.viewMode !== 'chat') cls.push(page.viewMode);
  return cls.join(' ');
}

// What other views draw inside the window: the layout gives them empty and
// a redraw in place leaves them as those views drew them, for them to draw
// again (the row, workspace, attachment, proposal or department the user is
// on keeps its node; the chart takes its drawing as there while its element
// stays).
const DRAWN_BY_OTHERS = '#sbws, #convos, #step, #agentmsgs, #agentproposal, #agenteditproposal, #imgpreview, #mentionpop, #deptview';

// The window's parts, inside the shell.
function shellMarkup(): string {
  const manager = isManager(activeWorkspace());
  const collapsed = readStorage(StorageKey.sidebarCollapsed) === '1';
  const dm = dmBadgeText(page.dmUnreadCount);
  const zoomBtn = (id: string, k: TextKey, label: string) => `<button id="${id}" class="dept-zoomctl-btn" ${named(k)}>${label}</button>`;
  return `<aside class="sidebar"${collapsed ? ' inert' : ''}>
 <div class="sb-top">
  ${bell('notifbell', ICON.bell, 'notifTitle', '', '<span id="notifbadge" class="sb-bell-badge" hidden></span>')}
  ${bell('dmbtn', ICON.chat, 'dmTitle', '', `<span id="dmbadge" class="sb-bell-badge"${dm ? '' : ' hidden'}>${dm}</span>`)}
  ${bell('appsbtn', ICON.apps, 'tabApps', '')}
  ${bell('recbtn', ICON.mic, null, '대면 미팅 녹음')}
 </div>
 <div class="sb-account" role="button" tabindex="0"><span class="sb-acc-name"></span></div>
 <div id="sbws" class="sb-ws"></div>
 <div class="sb-head"><button id="newchat" class="sb-new" ${i18n('newChat')}</button></div>
 <div id="convos" class="sb-list" ${placeAttrs('group', 'convosLabel')}></div>
</aside>
<main class="main">
 <button id="sbtoggle" class="sb-toggle" ${named('sidebarToggleTitle')}>${ICON.sidebar}</button>
 <div id="msgwrap">
  <div id="empty" class="empty"><div class="empty-title" ${i18n('howCanIHelp')}</div><div class="empty-desc" ${workspaceTextAttr('askAnything')}>${escapeHtml(translate('askAnything', { name: page.wsName }))}</div></div>
  <div id="msgs"></div>
  <div id="agentempty" class="empty"><div class="empty-title" ${i18n('agentSetupTitle')}</div><div class="empty-desc" ${workspaceTextAttr('agentSetupDesc')}>${escapeHtml(translate('agentSetupDesc', { name: page.wsName }))}</div></div>
  <div id="agentmsgs"></div>
 </div>
 <div id="step" class="step"></div>
 <div id="agentproposal" class="dept-chat-proposal" hidden></div>
 <div id="agenteditproposal" class="dept-chat-proposal" hidden></div>
 <div id="agentgate" class="dept-chat-empty" hidden></div>
 <div id="imgpreview" class="composer-preview" ${placeAttrs('group', 'attachmentsLabel')} hidden></div>
 <div class="composer">
  <input id="imgfile" type="file" multiple hidden>
  <div id="mentionpop" class="mention-pop" hidden></div>
  <textarea id="inp" rows="1" placeholder="${t('messagePlaceholder')}" data-i18n-ph="messagePlaceholder"></textarea>
  <div class="composer-row">
   <button id="attach" class="composer-attach" ${named('attachImageTitle')}>+</button>
   <div class="composer-spacer"></div>
   <button id="send" ${named('sendTitle')}>↑</button>
  </div>
 </div>
</main>
<section id="deptsplit" class="dept-split">
 <div id="deptviewport" class="dept-viewport">
  <div id="deptview" style="position:absolute;inset:0;overflow:hidden"></div>
  <div class="dept-zoomctl">${manager ? zoomBtn('deptarrange', 'deptAutoArrange', '⤧') + '<span class="dept-zoomctl-sep"></span>' : ''}${zoomBtn('zoomout', 'deptZoomOut', '−')}${zoomBtn('zoomreset', 'deptZoomReset', '⟲')}<span class="dept-zoomctl-sep"></span>${zoomBtn('zoomin', 'deptZoomIn', '+')}</div>
  <button id="connfab" class="conn-fab" ${named('connPaletteTitle')}${layoutAnswers.connectorCatalogueEmpty.ask() ? ' hidden' : ''}></button>
 </div>
</section>
<button id="gridtoggle" class="grid-toggle${page.viewMode === 'dept' ? ' active' : ''}" ${named('gridToggleTitle')}></button>
<button id="depttoggle" class="dept-toggle${page.viewMode !== 'chat' ? ' active' : ''}" ${named('deptToggleTitle')}></button>`.replace(
    /\n\s*/g,
    '',
  );
}

function markup(): string {
  return `<div class="${shellClass()}">${shellMarkup()}</div>`;
}

export function loadCachedConversations(): void {
  if (page.conversations.length > 0 || page.conversationsLoaded) return;
  const cached = cacheGet<unknown>(page.orgId, 'convos');
  if (!Array.isArray(cached)) return;
  page.conversations = cached
    .filter((c): c is Record<string, unknown> => typeof c === 'object' && c !== null && typeof c.id === 'string')
    .map((c) => ({ id: c.id as string, title: c.title === undefined || c.title === null ? '' : String(c.title) }));
  page.conversationsLoaded = true;
}

export function renderSidebarAccount(): void {
  const label = (page.user.email || page.user.name || translate('userFallback')).trim();
  const el = document.querySelector<HTMLElement>('.sb-acc-name');
  if (!el) return;
  el.textContent = label;
  el.title = page.user.email || label;
}

// Each control of the window is wired once: a redraw in place keeps it.
function on(id: string, ev: string, fn: (e: Event) => void): void {
  listenOnce(document.getElementById(id), ev, fn);
}

export function resizeComposer(): void {
  const inp = document.getElementById('inp') as HTMLTextAreaElement | null;
  if (!inp) return;
  inp.style.height = 'auto';
  inp.style.height = Math.min(inp.scrollHeight, 120) + 'px';
}

// What the collapsed sidebar hides is inert as a whole (the markup above
// draws it so too): no Tab stop, no click, no Enter reaches the controls
// drawn into it now or later, whoever draws them.
export function toggleSidebar(): void {
  const shell = document.querySelector('.shell');
  if (!shell) return;
  const collapsed = shell.classList.toggle('collapsed');
  shell.querySelector('.sidebar')?.toggleAttribute('inert', collapsed);
  writeStorage(StorageKey.sidebarCollapsed, collapsed ? '1' : '0');
}

const MODE_ORDER: ViewMode[] = ['chat', 'agent', 'dept'];

function shiftTab(e: KeyboardEvent): void {
  if (keyName(e) !== 'Tab' || !e.shiftKey) return;
  if (!document.querySelector('.shell')) return;
  if (document.querySelector('.settings-page') || document.querySelector('.acct-backdrop')) return;
  e.preventDefault();
  setViewMode(MODE_ORDER[(MODE_ORDER.indexOf(page.viewMode) + 1) % MODE_ORDER.length]);
}

// The Shift+Tab listener of the layout on screen; the session owns it, so a
// sign-out removes it with the rest.
const layoutKeys = new MutableDisposable<IDisposable>();

export function removeLayoutKeys(): void {
  layoutKeys.clear();
}

// What the main window holds for the user while a view of its own takes the
// root (direct messages, web tabs): the composer's draft with its caret and
// selection, and the control that opened the view. The way back gives both
// back, within the same workspace and account only: the window itself, set
// aside, comes back and is drawn again in place, so the composer is the
// element the user wrote in, which keeps its caret for the keyboard
// (keepCaret).
// The draft itself is held with the page's other unsent text (core/unsent.ts),
// so that nothing that would lose it (an update's restart) takes it for
// nothing; a sign-out lets go of it with the rest.
let parked: { owner: string; opener: FocusMemo | null; shell: Element | null } | null = null;
const MAIN_DRAFT = 'main-draft';
// The sign-in session whose end lets go of what was set aside.
let parkedIn: Scope | null = null;
const parkOwner = () => page.orgId + '\n' + page.user.email;
// Whose window was drawn last.
let drawnFor = '';

/** Leaves the main layout for a view that takes the whole root (direct
 *  messages, web tabs): back to chat mode with onboarding and the chart
 *  closed, no mention pop and no Shift+Tab mode cycling, which has nothing
 *  to cycle there. Gives the root, or null when there is none. */
export function leaveMainLayout(): HTMLElement | null {
  const app = document.getElementById('app');
  if (!app) return null;
  const inp = document.getElementById('inp') as HTMLTextAreaElement | null;
  const had = document.activeElement;
  const shown = mainLayoutShown();
  if (shown && inp) setAside(MAIN_DRAFT, fieldState(inp));
  else takeSetAside(MAIN_DRAFT);
  const session = sessionScope();
  if (parkedIn !== session) {
    parkedIn = session;
    session.onDispose(() => {
      if (parkedIn !== session) return;
      parkedIn = parked = null;
      takeSetAside(MAIN_DRAFT);
    });
  }
  parked = {
    owner: parkOwner(),
    opener: shown && had instanceof HTMLElement && had !== document.body && app.contains(had) ? rememberFocus(had) : null,
    shell: app.querySelector(':scope > .shell'),
  };
  if (page.viewMode !== 'chat') {
    layoutEvents.closeOnboarding.fire();
    layoutEvents.chartLeave.fire();
    page.viewMode = 'chat';
  }
  composerEvents.closeMentionPop.fire();
  removeLayoutKeys();
  return app;
}

export function setViewMode(mode: ViewMode): void {
  page.viewMode = mode;
  const shell = document.querySelector('.shell');
  shell?.classList.toggle('agent', mode === 'agent');
  shell?.classList.toggle('dept', mode === 'dept');
  document.getElementById('depttoggle')?.classList.toggle('active', mode !== 'chat');
  document.getElementById('gridtoggle')?.classList.toggle('active', mode === 'dept');
  chatEvents.refreshChatEmpty.fire();
  chatEvents.refreshAgentEmpty.fire();
  const inp = document.getElementById('inp') as HTMLTextAreaElement | null;
  if (mode === 'dept') {
    layoutEvents.chartEnter.fire();
  } else if (mode === 'agent') {
    layoutEvents.chartLeave.fire();
    composerEvents.clearAttachments.fire();
    chatEvents.showAgentView.fire();
    if (inp && !inp.disabled) inp.focus();
  } else {
    layoutEvents.closeOnboarding.fire();
    layoutEvents.chartLeave.fire();
    if (inp) {
      inp.disabled = false;
      inp.focus();
    }
  }
}

export function renderMainLayout(): void {
  const app = document.getElementById('app');
  if (!app) return;
  if (!page.conversationsLoaded) loadCachedConversations();
  // Drawn again in place, the window keeps every element that stays: the
  // composer with its draft, caret, selection and an input method's
  // composition, and the focus where the user had it (a conversation row,
  // the bell), not taken to the composer. A window drawn for another
  // workspace or account (a switch) keeps nothing typed in it: a draft goes
  // only where it was written.
  const same = drawnFor === parkOwner();
  drawnFor = parkOwner();
  if (!mainLayoutShown()) return drawMainLayout(app, 'root');
  if (!same) return drawMainLayout(app, 'anew');
  const had = document.activeElement;
  drawMainLayout(app, 'patch', had instanceof HTMLElement && had !== app && app.contains(had));
}

// How the window is drawn: on an empty root (`root`), or in place, where only
// the window itself is drawn again: the dialogs and panels that stand on the
// root beside it (the connector dialogs, the account panel) stay, with what
// is typed in them. In place it is patched for the same workspace and
// account, and drawn anew (`anew`) for another one.
function drawMainLayout(app: HTMLElement, how: 'root' | 'anew' | 'patch', focusKept = false): void {
  const shell = how === 'root' ? null : app.querySelector(':scope > .shell');
  if (shell && how === 'patch') {
    shell.className = shellClass();
    patch(shell, shellMarkup(), { keep: DRAWN_BY_OTHERS });
  } else if (shell) {
    const drawn = document.createElement('template');
    drawn.innerHTML = markup();
    shell.replaceWith(drawn.content);
  } else {
    app.innerHTML = markup();
  }
  renderSidebarAccount();
  on('send', 'click', () => chatEvents.send.fire());
  on('newchat', 'click', () => chatEvents.newChat.fire());
  on('sbtoggle', 'click', () => toggleSidebar());
  wireOnce(document.querySelector<HTMLElement>('.sb-account'), 'account', (account) => {
    account.addEventListener('click', () => layoutEvents.openAccount.fire());
    // A keyboard way to the account panel (and so to settings and sign-out).
    account.addEventListener('keydown', (e) => {
      const key = keyName(e);
      if (key !== 'Enter' && key !== ' ') return;
      e.preventDefault();
      layoutEvents.openAccount.fire();
    });
  });
  on('recbtn', 'click', () => layoutEvents.openRecorder.fire());
  on('notifbell', 'click', () => layoutEvents.openNotifications.fire());
  on('dmbtn', 'click', () => layoutEvents.openDm.fire());
  on('appsbtn', 'click', () => sessionEvents.openApps.fire());
  on('inp', 'keydown', (e) => {
    const ke = e as KeyboardEvent;
    if (layoutAnswers.composerKeydown.ask(ke)) return;
    if (keyName(ke) === 'Enter' && !ke.shiftKey) {
      ke.preventDefault();
      chatEvents.send.fire();
    }
  });
  on('inp', 'input', () => {
    resizeComposer();
    composerEvents.refreshMentionPop.fire();
  });
  on('inp', 'click', () => composerEvents.refreshMentionPop.fire());
  // Tab back into the draft (from the sidebar, or on the way back from the
  // direct messages or the web tabs) finds the caret where the user left it.
  wireOnce(document.getElementById('inp') as HTMLTextAreaElement | null, 'caret', keepCaret);
  // Skipped when the composer has the focus again by then: the chart hides
  // the composer (a blur) and the way back to chat mode refocuses it at once,
  // so a pop-up opened in between must stay.
  on('inp', 'blur', (e) => {
    const inp = e.target as HTMLElement;
    sessionScope().timeout(() => {
      if (document.activeElement !== inp || !document.hasFocus()) composerEvents.closeMentionPop.fire();
    }, 120);
  });
  on('depttoggle', 'click', () => setViewMode(page.viewMode === 'chat' ? 'agent' : 'chat'));
  on('gridtoggle', 'click', () => setViewMode(page.viewMode === 'dept' ? 'agent' : 'dept'));
  on('zoomin', 'click', () => layoutEvents.chartZoom.fire('in'));
  on('zoomout', 'click', () => layoutEvents.chartZoom.fire('out'));
  on('zoomreset', 'click', () => layoutEvents.chartZoom.fire('reset'));
  on('deptarrange', 'click', () => layoutEvents.chartArrange.fire());
  on('connfab', 'click', () => layoutEvents.openConnectorPalette.fire());
  on('attach', 'click', () => (document.getElementById('imgfile') as HTMLInputElement | null)?.click());
  on('imgfile', 'change', (e) => {
    const files = (e.target as HTMLInputElement).files;
    if (files) composerEvents.chooseFiles.fire(files);
  });
  // Cleared first: the same listener added again is no new one, and the old
  // one's removal would then take it away.
  layoutKeys.clear();
  layoutKeys.value = sessionScope().listen(document, 'keydown', shiftTab);

  composerEvents.closeMentionPop.fire();
  resizeComposer();
  if (page.viewMode === 'dept') layoutEvents.chartEnter.fire();
  else if (page.viewMode === 'agent') chatEvents.showAgentView.fire();
  else if (!focusKept) document.getElementById('inp')?.focus();
  layoutEvents.renderWorkspaceSwitcher.fire();
  chatEvents.listChanged.fire();
  layoutEvents.showCachedNotifications.fire();
  renderNotifBadge();
  chatEvents.refreshChatEmpty.fire();
  chatEvents.refreshAgentEmpty.fire();
  layoutEvents.afterLayout.fire();
}

/** Back from the direct messages or the web tabs: the main window again,
 *  with the conversation that messages go to on screen. */
export function returnToMainLayout(): void {
  const back = parked?.owner === parkOwner() ? parked : null;
  const draft = takeSetAside(MAIN_DRAFT);
  parked = null;
  const app = document.getElementById('app');
  if (app && back?.shell && !mainLayoutShown()) app.replaceChildren(back.shell);
  renderMainLayout();
  const inp = document.getElementById('inp') as HTMLTextAreaElement | null;
  if (inp && back && draft && !inp.value) {
    restoreField(inp, draft);
    resizeComposer();
  }
  chatEvents.showCurrentConversation.fire();
  // As when a dialog closes: the focus goes back to what opened the view.
  const opener = back?.opener ? document.querySelector(back.opener.key) : null;
  if (opener instanceof HTMLElement && canTakeFocus(opener)) focusVisibly(opener);
}

/** True while the main window (not a sign-in screen or other full view) is shown. */
export function mainLayoutShown(): boolean {
  return !!document.querySelector('#app .shell');
}
