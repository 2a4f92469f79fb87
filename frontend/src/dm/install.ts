// Puts the direct messages into the page: the sidebar's message button opens
// the panel over the main layout, the worker socket's `dm_event` and unread
// polling reach it, and a workspace switch or sign-out resets it.
//
//   installDm();   // once, at load

import { configureLayout, leaveMainLayout, renderDmBadge, returnToMainLayout } from '../shell/layout';
import { provideDmUnread, socketEvents } from '../shell/socket';
import { page } from '../shell/state';
import { onWorkspaceEnd } from '../shell/scopes';
import { getUnreadCount } from './dmApi';
import { configureDm, onDmEvent, openDmPanel, resetDm } from './dmPanel';

/** Leaves the agent or chart view and shows the panel on the page's root. */
export function openDmView(): void {
  const app = leaveMainLayout();
  if (app) openDmPanel(app);
}

export function installDm(): void {
  configureDm({
    onBack: returnToMainLayout,
    onUnread: (n) => {
      page.dmUnreadCount = n;
      renderDmBadge();
    },
  });
  configureLayout({ openDm: openDmView });
  socketEvents.dmEvent.event(onDmEvent);
  provideDmUnread(getUnreadCount);
  onWorkspaceEnd(resetDm);
}
