// The page's composition root: the one place that knows every feature. The
// session getters are configured once, each feature's install subscribes to
// the shell's events (shell/events.ts, the socket's socketEvents), answers its
// questions and follows the ends of workspaces and sessions (shell/scopes.ts),
// all on the page's scope, then startApp runs. The shell's own modules import
// no feature.

import { hostValue } from '../core/bridge';
import { configureLanguage } from '../core/i18n';
import type { Scope } from '../core/lifecycle';
import { configureServiceAccess } from '../core/serviceAccess';
import { configureConnectorChart, connectorData, connectorLabel } from '../connectors/connectorData';
import { installConnectors } from '../connectors/install';
import { confirmRemovePlacement, renderConnectorPalette } from '../connectors/palette';
import { installAttachments } from '../conversations/attachmentsInstall';
import { installChat } from '../conversations/install';
import { refreshChatEmpty, renderAgentView, setStepLine } from '../conversations/chatView';
import { renderConversationList } from '../conversations/conversationList';
import { wireNotifications } from '../conversations/notifications';
import { installDm } from '../dm/install';
import { installOrg } from '../org/install';
import { chartConnectors, onConnectorChipClick, refreshConnectorChips, renderOrgChart, showDeptToast } from '../org/orgChart';
import { org } from '../org/orgState';
import { installAccount, relabelAccountViews } from '../panels/account/install';
import { onVersionRowsDrawn } from '../panels/account/settings';
import { installRecorder } from '../panels/recorder/install';
import { renderVersionRows } from '../panels/update/autoUpdate';
import { startUpdatePolicy } from '../panels/update/schedule';
import { installWebTabs } from '../panels/webtabs/install';
import { layoutEvents } from './events';
import { mainLayoutShown, renderDmBadge } from './layout';
import { installLogin } from './login';
import { pageScope, sessionScope, workspaceScope } from './scopes';
import { signOut, startApp, switchWorkspace } from './session';
import { mainSocket, socketEvents } from './socket';
import { activeWorkspace, page, readCollapsedSections } from './state';

// The chart draws the connectors' grants as chips on its nodes (a manager's
// click asks to remove the placement); the palette places grants on the
// chart's departments and reports through the chart's toast.
function linkChartAndConnectors(scope: Scope): void {
  scope.add(chartConnectors.grants.provide(() => connectorData.grants));
  scope.add(chartConnectors.connectorLabel.provide(connectorLabel));
  scope.add(
    onConnectorChipClick(({ connectionRef, deptId, label }) => {
      const grant = connectorData.grants.find((g) => g.connectionRef === connectionRef && g.deptId === deptId);
      if (grant) confirmRemovePlacement(label, grant);
    }),
  );
  scope.add(
    configureConnectorChart({
      departments: () => org.departments.map((d) => ({ id: d.id, name: d.name })),
      refreshConnectorChips,
      showDeptToast,
    }),
  );
}

/** Every feature's install. Each registers on the scope it is given, and no
 *  install reads or wraps another's registration, so their order is free and
 *  disposing the scope takes all of them out. */
export const featureInstalls: readonly ((scope: Scope) => void)[] = [
  installLogin,
  installChat,
  (scope) => scope.add(socketEvents.dmUnreadChanged.event(renderDmBadge)),
  wireNotifications,
  installAttachments,
  installAccount,
  (scope) => scope.add(onVersionRowsDrawn(renderVersionRows)),
  installRecorder,
  installWebTabs,
  installOrg,
  installConnectors,
  linkChartAndConnectors,
  installDm,
  startUpdatePolicy,
];

export function installFeatures(scope: Scope): void {
  for (const install of featureInstalls) install(scope);
}

// The real-window tests sign out without the account panel, switch workspace
// while a panel covers the switcher, and take the
// session's and workspace's scopes of a moment to ask later what they still
// own and whether their socket is closed.
function exposeTestHooks(): void {
  const w = window as unknown as Record<string, unknown>;
  w.__ornaveTestSignOut = signOut;
  w.__ornaveTestSwitchWorkspace = switchWorkspace;
  w.__ornaveTestScopes = () => {
    const session = sessionScope();
    const workspace = workspaceScope();
    const socket = mainSocket();
    return {
      owned: () => ({ session: session.counts(), workspace: workspace.counts(), ended: [session.disposed, workspace.disposed] }),
      socketState: () => (socket ? socket.readyState : -1),
    };
  };
}

/** What a language switch redraws: every view on screen that builds its
 *  texts in code. */
export function configurePageLanguage(): void {
  configureLanguage({
    getWorkspaceName: () => page.wsName,
    getWorkspaceLocale: () => activeWorkspace()?.locale ?? null,
    rebuildViews: () => {
      setStepLine('');
      if (mainLayoutShown() && page.viewMode === 'agent') renderAgentView();
      if (mainLayoutShown() && page.viewMode === 'dept') renderOrgChart();
      refreshChatEmpty();
      renderConversationList();
      layoutEvents.renderWorkspaceSwitcher.fire();
      relabelAccountViews();
      renderConnectorPalette();
    },
  });
}

export function startPage(): void {
  page.collapsedSections = readCollapsedSections();
  configureServiceAccess({ getJwt: () => page.jwt, getWorkspaceId: () => page.orgId });
  configurePageLanguage();
  installFeatures(pageScope);
  // Only test builds pointed at a fake service name this value: their
  // real-window tests sign out without the account panel.
  if (hostValue('testServiceOrigin')) exposeTestHooks();
  void startApp();
}
