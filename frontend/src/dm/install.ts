// Puts the direct messages into the page: the sidebar's message button opens
// the panel over the main layout, the worker socket's `dm_event` and unread
// polling reach it, and a workspace switch or sign-out resets it.
//
//   installDm(pageScope);   // at load; disposing the scope takes it out again

import type { Scope } from '../core/lifecycle';
import { layoutEvents } from '../shell/events';
import { leaveMainLayout, renderDmBadge, returnToMainLayout } from '../shell/layout';
import { provideDmUnread, socketEvents } from '../shell/socket';
import { page } from '../shell/state';
import { onWorkspaceEnd, pageScope } from '../shell/scopes';
import { getUnreadCount } from './dmApi';
import { installConversationView } from './conversation';
import { configureDm, onDmEvent, openDmPanel, resetDm } from './dmPanel';

/** Leaves the agent or chart view and shows the panel on the page's root. */
export function openDmView(): void {
  const app = leaveMainLayout();
  if (app) openDmPanel(app);
}

export function installDm(scope: Scope = pageScope): void {
  configureDm({
    onBack: returnToMainLayout,
    onUnread: (n) => {
      page.dmUnreadCount = n;
      renderDmBadge();
    },
  });
  scope.add(layoutEvents.openDm.event(openDmView));
  scope.add(socketEvents.dmEvent.event(onDmEvent));
  scope.add(provideDmUnread(getUnreadCount));
  scope.add(onWorkspaceEnd(resetDm));
  installConversationView(scope);
}
