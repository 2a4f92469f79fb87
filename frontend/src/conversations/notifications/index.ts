// The bell's wiring into the page: the socket's approval and desktop
// notification messages, the layout's bell and badge, and the resets of a
// workspace switch and sign-out, all on the scope given (the page's at load).
//
//   wireNotifications(pageScope);
//   openPromptDialog(title, text);   // the organisation chart's prompt viewer

import type { Scope } from '../../core/lifecycle';
import { layoutAnswers, layoutEvents } from '../../shell/events';
import { socketEvents } from '../../shell/socket';
import { onWorkspaceEnd, pageScope } from '../../shell/scopes';
import { applyPendingApprovals, closeApprovalDialog, openApprovalDialog } from './approvals';
import { showDesktopNotification } from './desktopNotification';
import { loadEvents, showCachedEvents } from './events';
import { closeNotifications, openNotifications } from './panel';
import { notificationCount, renderNotificationBadge, resetNotificationState } from './store';

export { openPromptDialog } from './promptViewer';

export function wireNotifications(scope: Scope = pageScope): void {
  scope.add(socketEvents.opened.event(() => void loadEvents()));
  scope.add(socketEvents.approvalRequest.event(({ id, summary }) => openApprovalDialog(id, summary)));
  scope.add(socketEvents.approvalPending.event(applyPendingApprovals));
  scope.add(socketEvents.notify.event(({ title, body, conversationId }) => showDesktopNotification(conversationId, title, body)));
  scope.add(layoutEvents.openNotifications.event(openNotifications));
  scope.add(layoutEvents.showCachedNotifications.event(showCachedEvents));
  scope.add(layoutAnswers.notificationCount.provide(notificationCount));
  scope.add(
    onWorkspaceEnd(() => {
      closeNotifications();
      // A request of the workspace being left must not be decided in the next.
      closeApprovalDialog();
      resetNotificationState();
      renderNotificationBadge();
    }),
  );
}
