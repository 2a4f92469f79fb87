// The bell's wiring into the page: the socket's approval and desktop
// notification messages, the layout's bell and badge, and the resets of a
// workspace switch and sign-out. Called once at load.
//
//   wireNotifications();
//   openPromptDialog(title, text);   // the organisation chart's prompt viewer

import { configureLayout } from '../../shell/layout';
import { socketEvents } from '../../shell/socket';
import { onWorkspaceEnd } from '../../shell/scopes';
import { applyPendingApprovals, closeApprovalDialog, openApprovalDialog } from './approvals';
import { showDesktopNotification } from './desktopNotification';
import { loadEvents, showCachedEvents } from './events';
import { closeNotifications, openNotifications } from './panel';
import { notificationCount, renderNotificationBadge, resetNotificationState } from './store';

export { openPromptDialog } from './promptViewer';

export function wireNotifications(): void {
  socketEvents.opened.event(() => void loadEvents());
  socketEvents.approvalRequest.event(({ id, summary }) => openApprovalDialog(id, summary));
  socketEvents.approvalPending.event(applyPendingApprovals);
  socketEvents.notify.event(({ title, body, conversationId }) => showDesktopNotification(conversationId, title, body));
  configureLayout({
    openNotifications,
    notificationCount,
    showCachedNotifications: showCachedEvents,
  });
  onWorkspaceEnd(() => {
    closeNotifications();
    // A request of the workspace being left must not be decided in the next.
    closeApprovalDialog();
    resetNotificationState();
    renderNotificationBadge();
  });
}
