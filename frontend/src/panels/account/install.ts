// Puts the account area into the page: the layout's account label and
// switcher, the session's panel closing, the socket's launcher and settings
// news, and what sign-out takes down.
//
//   installAccount(pageScope); // at load; disposing the scope takes it out again
//   relabelAccountViews();     // from the language change's view rebuild

import type { Scope } from '../../core/lifecycle';
import { layoutEvents, onCloseAccountPanel } from '../../shell/events';
import { socketEvents } from '../../shell/socket';
import { onSessionEnd, pageScope } from '../../shell/scopes';
import { closeCreateWorkspace } from './createWorkspace';
import { closeAccountPanel, isAccountPanelOpen, openAccountPanel, renderAccountPanel } from './panel';
import { closeSettings, refreshLauncherRow, refreshSettingSwitches, relabelSettings } from './settings';
import { renderWorkspaceSwitcher } from './switcher';

export function relabelAccountViews(): void {
  if (isAccountPanelOpen()) renderAccountPanel();
  relabelSettings();
}

export function installAccount(scope: Scope = pageScope): void {
  scope.add(layoutEvents.openAccount.event(openAccountPanel));
  scope.add(layoutEvents.renderWorkspaceSwitcher.event(renderWorkspaceSwitcher));
  scope.add(onCloseAccountPanel(closeAccountPanel));
  scope.add(
    socketEvents.launcherChanged.event(() => {
      refreshLauncherRow();
      if (isAccountPanelOpen()) renderAccountPanel();
    }),
  );
  scope.add(socketEvents.orgSettingsChanged.event(refreshSettingSwitches));
  scope.add(
    onSessionEnd(() => {
      closeCreateWorkspace();
      closeSettings();
      closeAccountPanel();
    }),
  );
}
