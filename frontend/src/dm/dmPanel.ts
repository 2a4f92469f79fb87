// The direct-message panel: its configuration, opening and closing over the
// page's root, the reset on a workspace switch or sign-out, the periodic and
// visible-again refreshes, and the worker socket's `dm_event`.
//
//   configureDm({ onBack, onUnread });  // the session comes from core/serviceAccess
//   openDmPanel(document.getElementById('app')!);   closeDmPanel();   resetDm();
//   onDmEvent(threadId);

import { placeAttrs, translate } from '../core/i18n';
import { sessionWorkspaceId } from '../core/serviceAccess';
import { cacheGet } from '../core/swrCache';
import { escapeHtml } from '../core/text';
import { workspaceScope } from '../shell/scopes';
import { getUnreadCount, type DmThread } from './dmApi';
import { loadBlockList } from './blockReport';
import { closeDmDialog } from './dialogHost';
import { closeDmMenu } from './dmMenu';
import { beginPanelScope, endPanelScope } from './dmScopes';
import { dm, dmLinks, UNSENT } from './dmState';
import { dropSetAside } from '../core/unsent';
import { openThread, pollThread, renderConversation } from './conversation';
import { ICONS } from './icons';
import { openNewThreadDialog } from './newThread';
import { THREAD_CACHE_KEY, refreshThreadList, renderThreadList } from './threadList';
import { disposeVoicePlayers } from './voicePlayer';

export const LIST_REFRESH_MS = 45_000;

export interface DmConfig {
  onBack: () => void;
  onUnread: (n: number) => void;
}

export function configureDm(c: DmConfig): void {
  dmLinks.onBack = c.onBack;
  dmLinks.onUnread = c.onUnread;
}

function shellMarkup(): string {
  const t = (k: Parameters<typeof translate>[0]) => escapeHtml(translate(k));
  return (
    '<div class="dm-shell"><aside class="dm-rail"><div class="dm-head">' +
    `<button id="dmback" class="dm-chip-btn ghost" title="${t('dmBack')}" aria-label="${t('dmBack')}">${ICONS.chevronLeft}</button>` +
    `<div class="dm-head-name">${t('dmTitle')}</div>` +
    `<button id="dmnew" class="dm-chip-btn ghost" title="${t('dmNewChat')}" aria-label="${t('dmNewChat')}">${ICONS.plus}</button>` +
    `</div><div id="dmthreads" class="dm-list" ${placeAttrs('group', 'dmThreadsLabel')}></div></aside>` +
    '<section class="dm-main"><div id="dmconvo" class="dm-convo"></div></section>' +
    '<div id="dmmodal" hidden></div></div>'
  );
}

export function openDmPanel(container: HTMLElement): void {
  const panel = beginPanelScope();
  dm.container = container;
  container.innerHTML = shellMarkup();
  container.querySelector('#dmback')?.addEventListener('click', () => {
    closeDmPanel();
    dmLinks.onBack();
  });
  container.querySelector('#dmnew')?.addEventListener('click', () => openNewThreadDialog());
  container.querySelector('#dmthreads')?.addEventListener('click', (e) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>('.dm-thread');
    const id = row?.getAttribute('data-tid');
    if (id) openThread(id);
  });
  const reopen = dm.openThreadId;
  dm.openThreadId = null;
  if (dm.threads === null) {
    const cached = cacheGet<unknown>(sessionWorkspaceId(), THREAD_CACHE_KEY);
    if (Array.isArray(cached)) dm.threads = cached as DmThread[];
  }
  renderThreadList();
  renderConversation();
  // The thread opens first: opening it ends the conversation's scope, which
  // would end the first list refresh had it started before.
  if (reopen) openThread(reopen);
  void refreshThreadList();
  void loadBlockList();
  panel.interval(() => {
    if (!document.hidden) void refreshThreadList();
  }, LIST_REFRESH_MS);
  panel.listen(document, 'visibilitychange', () => {
    if (document.hidden) return;
    void refreshThreadList();
    if (dm.openThreadId) void pollThread();
  });
}

export function closeDmPanel(): void {
  endPanelScope();
  if (dm.container) closeDmDialog();
  closeDmMenu();
  disposeVoicePlayers();
  dm.container = null;
}

export function dmPanelShown(): boolean {
  return dm.container !== null && dm.container.isConnected && !!dm.container.querySelector('.dm-shell');
}

export function resetDm(): void {
  closeDmPanel();
  dm.threads = null;
  dm.openThreadId = null;
  dm.messages = [];
  dm.reads = [];
  dm.cursor = null;
  dm.directory = null;
  dm.groupSelection = [];
  dm.blocked = new Set();
  dm.blockStamp = null;
  dm.mediaKey = '';
  dm.renaming = false;
  dm.composerThread = null;
  dropSetAside(UNSENT);
  for (const url of dm.imageCache.values()) if (url) URL.revokeObjectURL(url);
  dm.imageCache.clear();
  dm.imageLoads.clear();
}

export function onDmEvent(threadId: string): void {
  if (dm.container) {
    void refreshThreadList();
    if (threadId && dm.openThreadId === threadId) void pollThread(true);
  }
  const workspace = workspaceScope();
  void getUnreadCount().then((n) => {
    if (!workspace.signal.aborted) dmLinks.onUnread(n);
  });
}
