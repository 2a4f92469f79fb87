// Puts the account area into the page: the layout's account label and
// switcher, the session's panel closing, the socket's launcher and settings
// news, and what sign-out takes down.
//
//   installAccount();          // once, at load
//   relabelAccountViews();     // from the language change's view rebuild

import { configureLayout } from '../../shell/layout';
import { onCloseAccountPanel } from '../../shell/events';
import { socketEvents } from '../../shell/socket';
import { onSessionEnd } from '../../shell/scopes';
import { closeCreateWorkspace } from './createWorkspace';
import { closeAccountPanel, isAccountPanelOpen, openAccountPanel, renderAccountPanel } from './panel';
import { closeSettings, refreshLauncherRow, refreshSettingSwitches, relabelSettings } from './settings';
import { renderWorkspaceSwitcher } from './switcher';

export function relabelAccountViews(): void {
  if (isAccountPanelOpen()) renderAccountPanel();
  relabelSettings();
}

export function installAccount(): void {
  configureLayout({ openAccount: openAccountPanel, renderWorkspaceSwitcher });
  onCloseAccountPanel(closeAccountPanel);
  socketEvents.launcherChanged.event(() => {
    refreshLauncherRow();
    if (isAccountPanelOpen()) renderAccountPanel();
  });
  socketEvents.orgSettingsChanged.event(refreshSettingSwitches);
  onSessionEnd(() => {
    closeCreateWorkspace();
    closeSettings();
    closeAccountPanel();
  });
}
