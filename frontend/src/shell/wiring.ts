// Load-time wiring of the page: every module gets getters on PageState once,
// then startApp runs. Modules added later join here and through the reset
// registry of state.ts.

import { hostValue } from '../core/bridge';
import { configureLanguage } from '../core/i18n';
import { configureServiceAccess } from '../core/serviceAccess';
import { startUpdatePolicy } from '../update/schedule';
import { openConversation, refreshChatEmpty, renderAgentView, setStepLine } from '../conversations/chatView';
import { layoutHooks, mainLayoutShown, renderDmBadge } from './layout';
import { signOut, startApp } from './session';
import { configureSocketHooks } from './socket';
import { activeWorkspace, page, readCollapsedSections } from './state';

/** Offers a desktop notification; shown only while the window has no focus. */
function offerNotification(title: string, body: string, conversationId: string): void {
  try {
    if (typeof Notification === 'undefined' || Notification.permission !== 'granted' || document.hasFocus()) return;
    const n = new Notification(title, { body });
    n.onclick = () => openConversation(conversationId);
  } catch {
    /* notifications unavailable */
  }
}

export function startPage(): void {
  page.collapsedSections = readCollapsedSections();
  configureServiceAccess({ getJwt: () => page.jwt, getWorkspaceId: () => page.orgId });
  configureLanguage({
    getWorkspaceName: () => page.wsName,
    getWorkspaceLocale: () => activeWorkspace()?.locale ?? null,
    rebuildViews: () => {
      setStepLine('');
      if (mainLayoutShown() && page.viewMode === 'agent') renderAgentView();
      refreshChatEmpty();
      layoutHooks.renderWorkspaceSwitcher();
    },
  });
  configureSocketHooks({ renderDmBadge, notify: offerNotification });
  // Only test builds pointed at a fake service name this value: their
  // real-window tests sign out without the account panel.
  if (hostValue('testServiceOrigin')) (window as unknown as Record<string, unknown>).__ornaveTestSignOut = signOut;
  startUpdatePolicy();
  void startApp();
}
