// Puts the organisation views into the page: the chart mode's events of the
// main layout, the composer's mentions, the agent view's onboarding session,
// the update policy's "is the agent answering" check, and the resets of a
// workspace switch and sign-out. Everything reads PageState through getters.
//
//   installOrg(pageScope);   // at load; disposing the scope takes it out again

import type { Scope } from '../core/lifecycle';
import { chatViewAnswers, onAgentViewForManager } from '../conversations/chatView';
import { onboardingBusy } from '../panels/update/autoUpdate';
import { composerEvents, layoutAnswers, layoutEvents, onAfterLayout, onChartEnter, onChartLeave } from '../shell/events';
import { page } from '../shell/state';
import { onWorkspaceEnd, pageScope } from '../shell/scopes';
import { applyChartIcons } from './chartIcons';
import { closeOnboarding, ensureOnboardingSession, forgetOnboarding, onboardingStreaming, sendAgentMessage } from './agentView';
import { loadChartDepartments, loadMentionDepartments, loadMyDeptIds, routeByMention } from './departments';
import { clearLocalPositions } from './deptApi';
import { closeMentionPopup, onComposerKeydown, refreshMentionPopup, wireMentionPopup } from './mentions';
import { autoArrange, chartZoom, destroyOrgChart } from './orgChart';
import { org, resetOrgState } from './orgState';

// The scope of the install in force: a second install while it lives would
// answer every event twice.
let installedOn: Scope | null = null;
let lastView: HTMLElement | null = null;

function enterChart(): void {
  // A freshly drawn layout has an empty chart element: its data counts as
  // not loaded, so the known departments are drawn at once.
  const view = document.getElementById('deptview');
  if (view !== lastView) {
    lastView = view;
    org.chartLoaded = false;
  }
  void loadChartDepartments();
}

function resetOrg(): void {
  forgetOnboarding();
  destroyOrgChart();
  closeMentionPopup();
  resetOrgState();
  clearLocalPositions();
  lastView = null;
}

export function installOrg(scope: Scope = pageScope): void {
  if (installedOn && !installedOn.disposed) return;
  installedOn = scope;
  scope.add(onChartEnter(enterChart));
  scope.add(onChartLeave(destroyOrgChart));
  scope.add(
    onAfterLayout(() => {
      applyChartIcons();
      wireMentionPopup();
      void loadMyDeptIds();
      void loadMentionDepartments();
    }),
  );
  scope.add(layoutEvents.chartZoom.event(chartZoom));
  scope.add(layoutEvents.chartArrange.event(autoArrange));
  // setViewMode('chat') has switched the mode already; the web tabs and the
  // direct messages close it while agent or chart mode is still set, and
  // their session goes for good.
  scope.add(layoutEvents.closeOnboarding.event(() => (page.viewMode === 'chat' ? closeOnboarding() : forgetOnboarding())));
  scope.add(composerEvents.refreshMentionPop.event(refreshMentionPopup));
  scope.add(composerEvents.closeMentionPop.event(closeMentionPopup));
  scope.add(layoutAnswers.composerKeydown.provide(onComposerKeydown));
  scope.add(chatViewAnswers.routeByMention.provide(routeByMention));
  scope.add(chatViewAnswers.sendAgentMessage.provide(sendAgentMessage));
  scope.add(onAgentViewForManager(ensureOnboardingSession));
  scope.add(onboardingBusy.provide(onboardingStreaming));
  scope.add(onWorkspaceEnd(resetOrg));
}
