// Puts the web tabs into the page: the sidebar's apps button opens them over
// the main layout, they read the session through getters of PageState, and a
// workspace switch or sign-out takes them down.
//
//   installWebTabs(pageScope);   // at load; disposing the scope takes it out again

import { getLanguage } from '../../core/i18n';
import type { Scope } from '../../core/lifecycle';
import { leaveMainLayout, returnToMainLayout } from '../../shell/layout';
import { serviceOrigin } from '../../shell/origins';
import { onOpenApps } from '../../shell/events';
import { onWorkspaceEnd, pageScope } from '../../shell/scopes';
import { configureEmbedTabs, embedTabsShown, mountEmbedTabs, unmountEmbedTabs } from './embedTabs';

/** Leaves agent or chart mode and shows the tabs on the page's root, at the apps tab. */
export function showWebTabs(): void {
  const app = leaveMainLayout();
  if (app) mountEmbedTabs(app, 'apps');
}

export function installWebTabs(scope: Scope = pageScope): void {
  const origin = serviceOrigin();
  configureEmbedTabs({
    apiBase: origin,
    webOrigin: origin,
    getLocale: () => getLanguage(),
    onBack: returnToMainLayout,
  });
  scope.add(onOpenApps(showWebTabs));
  scope.add(
    onWorkspaceEnd(() => {
      if (!embedTabsShown()) return;
      // The frame is signed in to the workspace being left: it goes at once,
      // not when the next screen happens to be drawn.
      document.querySelector('#app .emb-shell')?.remove();
      unmountEmbedTabs();
    }),
  );
}
