// The thread list of the direct-message rail: its rows, the refresh with its
// late-answer rules and cached copy, and the unread total it reports.
//
//   renderThreadList();   await refreshThreadList();

import { patch } from '../core/patch';
import { translate } from '../core/i18n';
import { cachePut } from '../core/swrCache';
import { escapeHtml } from '../core/text';
import { sessionWorkspaceId } from '../core/serviceAccess';
import { fetchThreads, parseServiceTime, type DmThread } from './dmApi';
import { loadDmImages, threadAvatar, threadTitle } from './dmImages';
import { LatestRead, threadScope } from './dmScopes';
import { dm, dmLinks } from './dmState';

export const THREAD_CACHE_KEY = 'dm_threads';

/** "99+" above 99. */
export function unreadText(n: number): string {
  return n > 99 ? '99+' : String(n);
}

/** The local hour and minute on today's date, else the month and day. */
export function formatMessageTime(at: string | undefined | null, now: Date = new Date()): string {
  if (!at) return '';
  const ms = parseServiceTime(at);
  if (!Number.isFinite(ms)) return '';
  const d = new Date(ms);
  const sameDay = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return sameDay
    ? d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', hour12: false })
    : d.toLocaleDateString(undefined, { month: 'numeric', day: 'numeric' });
}

function skeleton(): string {
  const row =
    '<div class="dm-skel-row">' +
    '<span class="dm-ava"></span>' +
    '<span class="dm-skel-lines">' +
    '<span class="skel-line short"></span><span class="skel-line long"></span>' +
    '</span></div>';
  return row.repeat(5);
}

function threadRow(t: DmThread): string {
  const active = t.id === dm.openThreadId ? ' active' : '';
  const members =
    t.kind === 'group' ? ` <span class="dm-thread-n">${escapeHtml(translate('dmMembersN', { n: t.memberCount }))}</span>` : '';
  const preview = t.lastMsgPreview ? (t.lastMine ? translate('dmYou') : '') + t.lastMsgPreview : '';
  const badge = t.unread > 0 ? `<span class="dm-unread">${unreadText(t.unread)}</span>` : '';
  return (
    `<button class="dm-thread${active}" data-tid="${escapeHtml(t.id)}">${threadAvatar(t)}` +
    `<span class="dm-thread-body">` +
    `<span class="dm-thread-top"><span class="dm-thread-name">${escapeHtml(threadTitle(t))}${members}</span>` +
    `<span class="dm-thread-time">${escapeHtml(formatMessageTime(t.lastMsgAt))}</span></span>` +
    `<span class="dm-thread-bottom"><span class="dm-thread-preview">${escapeHtml(preview)}</span>${badge}</span>` +
    `</span></button>`
  );
}

export function renderThreadList(): void {
  const el = dm.container?.querySelector<HTMLElement>('#dmthreads');
  if (!el) return;
  const threads = dm.threads;
  // The thread the user is on keeps its row, and so the focus, by its id
  // through a refresh.
  if (threads === null) patch(el, skeleton());
  else if (threads.length === 0) patch(el, `<div class="dm-center-note">${escapeHtml(translate('dmNoThreads'))}</div>`);
  else patch(el, threads.map(threadRow).join(''));
  void loadDmImages();
}

// The newest refresh of the conversation shown applies its list: a later
// refresh, another thread opened and the panel's close each end it.
const listReads = new LatestRead();

export async function refreshThreadList(): Promise<void> {
  const ws = sessionWorkspaceId();
  const read = listReads.start(threadScope());
  try {
    const threads = await fetchThreads(read.signal);
    if (read.signal.aborted) return;
    if (threads) {
      dm.threads = threads;
      cachePut(ws, THREAD_CACHE_KEY, threads);
      dmLinks.onUnread(threads.reduce((sum, t) => sum + t.unread, 0));
    }
    renderThreadList();
  } finally {
    read.dispose();
  }
}
