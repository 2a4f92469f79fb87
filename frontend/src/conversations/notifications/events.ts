// The workspace's events from the service (payments, approvals, invitations,
// system notices): shown from the cache at once, renewed on every opening of
// the main socket and of the panel. Failures are silent; the panel keeps what
// it had.
//
//   showCachedEvents();   void loadEvents();   markEventRead(id);

import { cacheGet, cachePut } from '../../core/swrCache';
import { isSuccess, serviceFetch } from '../../core/serviceAccess';
import { workspaceScope } from '../../shell/scopes';
import { page } from '../../shell/state';
import { normaliseEvents, notif, notificationsChanged, renderNotificationBadge } from './store';

/** Once per workspace: the cached list, when there is one, and the badge. */
export function showCachedEvents(): void {
  if (notif.eventsLoaded || !page.orgId) return;
  notif.eventsLoaded = true;
  const cached = cacheGet<unknown>(page.orgId, 'events');
  if (!Array.isArray(cached) || cached.length === 0) return;
  notif.notificationEvents = normaliseEvents(cached);
  renderNotificationBadge();
}

export async function loadEvents(): Promise<void> {
  if (!page.jwt || !page.orgId) return;
  showCachedEvents();
  const orgId = page.orgId;
  const workspace = workspaceScope();
  // Null for an answer that failed or could not be read as JSON.
  const body = await serviceFetch('/api/events', {}, async (res): Promise<unknown> => (isSuccess(res.status) ? await res.json() : null));
  if (body === null || workspace.signal.aborted) return;
  const list = typeof body === 'object' && body !== null ? (body as Record<string, unknown>).events : undefined;
  if (!Array.isArray(list)) return;
  notif.notificationEvents = normaliseEvents(list);
  cachePut(orgId, 'events', list);
  notificationsChanged();
}

export function markEventRead(id: string): void {
  if (!id) return;
  void serviceFetch('/api/events/' + encodeURIComponent(id) + '/read', { method: 'POST' }, () => undefined);
}
