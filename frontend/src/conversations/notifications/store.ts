// What the bell knows: the agent's pending approval requests, the
// workspace's events, the approvals decided a moment ago (hidden until the
// worker catches up) and the panel's open detail. One instance per page;
// a workspace switch and sign-out forget all of it.
//
//   notif.pendingApprovals = normaliseApprovals(items);  notificationsChanged();
//   notificationCount();   notificationRows();   formatEventTime(ev.createdAt);

import { translate } from '../../core/i18n';
import { Emitter, type IDisposable } from '../../core/lifecycle';
import type { TextKey } from '../../core/texts';
import { notifBadgeText } from '../../shell/layout';

export type EventType = 'payment' | 'approval' | 'invite' | 'system';

export interface EventRecord {
  id: string;
  type: string;
  title: string;
  body: string;
  createdAt: unknown;
  read: boolean;
  actionUrl?: string;
}

export interface ApprovalItem {
  id: string;
  summary: string;
  dept?: string;
  createdAt?: unknown;
}

export type NotificationRow = { key: string; kind: 'approval'; item: ApprovalItem } | { key: string; kind: 'event'; item: EventRecord };

export interface NotificationState {
  pendingApprovals: ApprovalItem[];
  notificationEvents: EventRecord[];
  eventsLoaded: boolean;
  /** approval id → time in ms until which it stays hidden */
  decidedApprovals: Map<string, number>;
  notificationDetail: NotificationRow | null;
  approvalDialogId: string | null;
  /** Bumped by every reset, so answers asked for before it are dropped. */
  generation: number;
}

export const notif: NotificationState = {
  pendingApprovals: [],
  notificationEvents: [],
  eventsLoaded: false,
  decidedApprovals: new Map(),
  notificationDetail: null,
  approvalDialogId: null,
  generation: 0,
};

export const DECISION_HIDE_MS = 60_000;

export function resetNotificationState(): void {
  notif.pendingApprovals = [];
  notif.notificationEvents = [];
  notif.eventsLoaded = false;
  notif.decidedApprovals = new Map();
  notif.notificationDetail = null;
  notif.approvalDialogId = null;
  notif.generation++;
}

const str = (x: unknown) => (typeof x === 'string' ? x : '');

function idText(x: unknown): string {
  return typeof x === 'string' ? x : typeof x === 'number' && Number.isFinite(x) ? String(x) : '';
}

/** The service's `events`, as records the panel can draw; entries that are
 *  not objects are dropped. */
export function normaliseEvents(list: unknown[]): EventRecord[] {
  const out: EventRecord[] = [];
  for (const e of list) {
    if (typeof e !== 'object' || e === null || Array.isArray(e)) continue;
    const r = e as Record<string, unknown>;
    const rec: EventRecord = {
      id: idText(r.id),
      type: str(r.type),
      title: str(r.title),
      body: str(r.body),
      createdAt: r.createdAt,
      read: r.read === true,
    };
    if (typeof r.actionUrl === 'string' && r.actionUrl) rec.actionUrl = r.actionUrl;
    out.push(rec);
  }
  return out;
}

/** Items of an `approval_pending` message that carry a string id. */
export function normaliseApprovals(items: unknown[]): ApprovalItem[] {
  const out: ApprovalItem[] = [];
  for (const i of items) {
    if (typeof i !== 'object' || i === null || Array.isArray(i)) continue;
    const r = i as Record<string, unknown>;
    if (typeof r.id !== 'string') continue;
    const item: ApprovalItem = { id: r.id, summary: str(r.summary) };
    if (typeof r.dept === 'string' && r.dept) item.dept = r.dept;
    if (r.createdAt !== undefined) item.createdAt = r.createdAt;
    out.push(item);
  }
  return out;
}

const TYPE_TEXT: Record<EventType, TextKey> = {
  payment: 'eventPayment',
  approval: 'eventApproval',
  invite: 'eventInvite',
  system: 'eventSystem',
};

export function eventTypeText(type: string): string {
  return translate(Object.prototype.hasOwnProperty.call(TYPE_TEXT, type) ? TYPE_TEXT[type as EventType] : 'eventSystem');
}

export function notificationCount(): number {
  return notif.pendingApprovals.length + notif.notificationEvents.filter((e) => !e.read).length;
}

function timeOf(x: unknown): number {
  const t = typeof x === 'number' ? x : typeof x === 'string' && x ? Date.parse(x) : NaN;
  return Number.isFinite(t) ? t : -Infinity;
}

/** Pending approvals in the worker's order, then events newest first. */
export function notificationRows(): NotificationRow[] {
  const approvals: NotificationRow[] = notif.pendingApprovals.map((item) => ({ key: 'a-' + item.id, kind: 'approval', item }));
  const events: NotificationRow[] = notif.notificationEvents
    .map((item, index) => ({ item, index, at: timeOf(item.createdAt) }))
    .sort((a, b) => (b.at === a.at ? a.index - b.index : b.at > a.at ? 1 : -1))
    .map(({ item }) => ({ key: 'e-' + item.id, kind: 'event', item }));
  return [...approvals, ...events];
}

const two = (n: number) => String(n).padStart(2, '0');

/** "09:05" for a time of today (local), "3/7" for another day, "" when the
 *  time is missing or unreadable. */
export function formatEventTime(time: unknown, now: Date = new Date()): string {
  if (time === undefined || time === null || time === '') return '';
  if (typeof time !== 'string' && typeof time !== 'number') return '';
  const d = new Date(time);
  if (Number.isNaN(d.getTime())) return '';
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? `${two(d.getHours())}:${two(d.getMinutes())}` : `${d.getMonth() + 1}/${d.getDate()}`;
}

export function renderNotificationBadge(): void {
  const b = document.getElementById('notifbadge');
  if (!b) return;
  const text = notifBadgeText(notificationCount());
  b.textContent = text;
  b.hidden = !text;
}

// The open panel redraws itself on every change; it registers here so that
// the approval and event code need not know about it.
const changed = new Emitter();
export function onNotificationsChanged(fn: () => void): IDisposable {
  return changed.event(fn);
}

/** The badge, and the panel when it is open. */
export function notificationsChanged(): void {
  renderNotificationBadge();
  changed.fire();
}
