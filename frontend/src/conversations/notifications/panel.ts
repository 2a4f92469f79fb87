// The notification panel the bell opens: pending approvals, then the
// workspace's events newest first; a row opens its detail, where an approval
// is decided or an event's link opened. Escape steps back from a detail to
// the list, and from the list closes the panel.
//
//   openNotifications();   closeNotifications();   renderNotifications();

import { invokeCommand } from '../../core/bridge';
import { translate } from '../../core/i18n';
import { focusVisibly } from '../../core/modal';
import { openOverlay, type Overlay } from '../../core/overlay';
import { patch, wireOnce } from '../../core/patch';
import { escapeHtml } from '../../core/text';
import type { TextKey } from '../../core/texts';
import { pageScope, workspaceScope } from '../../shell/scopes';
import { sendApprovalDecision } from './approvals';
import { loadEvents, markEventRead } from './events';
import { FADE_OUT_MS, ICON } from './looks';
import {
  eventTypeText,
  formatEventTime,
  notif,
  notificationRows,
  onNotificationsChanged,
  renderNotificationBadge,
  type NotificationRow,
} from './store';

let open: Overlay | null = null;

const t = (k: TextKey) => escapeHtml(translate(k));

export function notificationsPanelOpen(): boolean {
  return open !== null;
}

function rowTitle(row: NotificationRow): string {
  if (row.kind === 'approval') return translate('eventApproval') + ' · ' + (row.item.dept || row.item.summary || '');
  return eventTypeText(row.item.type) + ' · ' + row.item.title;
}

function rowSub(row: NotificationRow): string {
  return row.kind === 'approval' ? row.item.summary : row.item.body;
}

function rowMarkup(row: NotificationRow): string {
  const read = row.kind === 'event' && row.item.read;
  const sub = rowSub(row);
  const time = formatEventTime(row.item.createdAt);
  return (
    `<button class="notif-row" data-key="${escapeHtml(row.key)}">` +
    `<span class="notif-dot${read ? ' read' : ''}"></span>` +
    '<div class="notif-row-body">' +
    `<div class="notif-row-title">${escapeHtml(rowTitle(row))}</div>` +
    (sub ? `<div class="notif-row-sub">${escapeHtml(sub)}</div>` : '') +
    '</div>' +
    (time ? `<span class="notif-row-time">${escapeHtml(time)}</span>` : '') +
    '</button>'
  );
}

function panelElement(): HTMLElement {
  const panel = document.createElement('div');
  panel.className = 'notif-panel';
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-label', translate('notifTitle'));
  return panel;
}

function renderList(panel: HTMLElement): void {
  const rows = notificationRows();
  patch(
    panel,
    `<div class="notif-head"><span class="notif-title">${t('notifTitle')}</span></div>` +
      '<div class="notif-list">' +
      (rows.length ? rows.map(rowMarkup).join('') : `<div class="notif-empty">${t('notifEmpty')}</div>`) +
      '</div>',
  );
}

// The panel's clicks, heard once on the panel: its rows and buttons are kept
// from one drawing to the next, and act on the row drawn now.
function wirePanel(panel: HTMLElement): void {
  panel.addEventListener('click', (e) => {
    const target = e.target as Element;
    const listed = target.closest<HTMLElement>('.notif-row');
    if (listed) return openNotificationDetail(listed.dataset.key ?? '');
    if (target.closest('.notif-back')) return backToList();
    const row = notif.notificationDetail;
    const decide = target.closest<HTMLElement>('[data-decide]');
    if (decide && row?.kind === 'approval') sendApprovalDecision(row.item.id, decide.dataset.decide === '1');
    if (!target.closest('[data-open]') || !row) return;
    if (row.kind === 'event' && row.item.actionUrl) invokeCommand('open_external', { url: row.item.actionUrl }).catch(() => {});
    closeNotifications();
  });
}

function detailMarkup(row: NotificationRow): string {
  let title: string;
  let body: string;
  let actions = '';
  if (row.kind === 'approval') {
    title = translate('eventApproval') + (row.item.dept ? ' · ' + row.item.dept : '');
    body = row.item.summary || translate('approvalDefaultSummary');
    actions =
      `<button class="notif-btn notif-btn-deny" data-decide="0">${t('approvalReject')}</button>` +
      `<button class="notif-btn notif-btn-approve" data-decide="1">${t('approvalApprove')}</button>`;
  } else {
    title = eventTypeText(row.item.type) + ' · ' + row.item.title;
    body = row.item.body;
    if (row.item.actionUrl) actions = `<button class="notif-btn notif-btn-approve" data-open>${t('notifOpenLink')}</button>`;
  }
  const time = formatEventTime(row.item.createdAt);
  return (
    `<button class="notif-back">${ICON.back}<span>${t('notifTitle')}</span></button>` +
    '<div class="notif-detail">' +
    `<div class="notif-detail-title">${escapeHtml(title)}</div>` +
    (time ? `<div class="notif-detail-time">${escapeHtml(time)}</div>` : '') +
    (body ? `<div class="notif-detail-body">${escapeHtml(body)}</div>` : '') +
    `<div class="notif-actions">${actions}</div>` +
    '</div>'
  );
}

/** From the detail back to the list, the focus on the row that was opened
 *  (or, when it is gone, where the panel's hold puts it). */
function backToList(): void {
  const key = notif.notificationDetail?.key;
  notif.notificationDetail = null;
  renderNotifications();
  const row = [...(open?.el.querySelectorAll<HTMLElement>('.notif-row') ?? [])].find((r) => r.dataset.key === key);
  if (row) focusVisibly(row);
}

function renderDetail(panel: HTMLElement, row: NotificationRow): void {
  patch(panel, detailMarkup(row));
}

/** Draws the list, or the detail when one is chosen, into the open panel. */
export function renderNotifications(): void {
  if (!open) return;
  let panel = open.el.querySelector<HTMLElement>('.notif-panel');
  if (!panel) {
    panel = panelElement();
    open.el.appendChild(panel);
  }
  wireOnce(panel, 'click', wirePanel);
  const d = notif.notificationDetail;
  // A refetch may have renewed the event; an approval that left the list
  // was already dropped from the detail.
  const row = d ? (notificationRows().find((r) => r.key === d.key) ?? d) : null;
  notif.notificationDetail = row;
  if (row) renderDetail(panel, row);
  else renderList(panel);
  open.keys?.refocus();
}

export function renderNotificationDetail(): void {
  renderNotifications();
}

export function openNotificationDetail(key: string): void {
  const row = notificationRows().find((r) => r.key === key);
  if (!row) return;
  if (row.kind === 'event' && !row.item.read) {
    row.item.read = true;
    markEventRead(row.item.id);
    renderNotificationBadge();
  }
  notif.notificationDetail = row;
  renderNotifications();
}

export function openNotifications(): void {
  if (open) return;
  const app = document.getElementById('app');
  if (!app) return;
  notif.notificationDetail = null;
  const o = openOverlay({
    scope: workspaceScope(),
    className: 'notif-backdrop',
    parent: app,
    backdropClick: () => closeNotifications(),
    fadeMs: FADE_OUT_MS,
  });
  open = o;
  // A workspace's end takes the panel away with the workspace.
  o.scope.onDispose(() => {
    if (open !== o) return;
    open = null;
    notif.notificationDetail = null;
  });
  renderNotifications();
  o.holdKeys({
    onEscape: () => {
      if (notif.notificationDetail) backToList();
      else closeNotifications();
    },
  });
  o.reveal();
  void loadEvents();
}

export function closeNotifications(): void {
  const o = open;
  if (!o) return;
  open = null;
  notif.notificationDetail = null;
  o.close();
}

pageScope.add(onNotificationsChanged(renderNotifications));
