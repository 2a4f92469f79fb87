// Puts the organisation views into the page: the chart mode's events of the
// main layout, the composer's mentions, the agent view's onboarding session,
// the update policy's "is the agent answering" check, and the resets of a
// workspace switch and sign-out. Everything reads PageState through getters.
//
//   installOrg();   // once, at load

import { configureChatView } from '../conversations/chatView';
import { configureAutoUpdate } from '../panels/update/autoUpdate';
import { onAfterLayout, onChartEnter, onChartLeave } from '../shell/events';
import { configureLayout } from '../shell/layout';
import { page } from '../shell/state';
import { onWorkspaceEnd } from '../shell/scopes';
import { applyChartIcons } from './chartIcons';
import { closeOnboarding, ensureOnboardingSession, forgetOnboarding, onboardingStreaming, sendAgentMessage } from './agentView';
import { loadChartDepartments, loadMentionDepartments, loadMyDeptIds, routeByMention } from './departments';
import { clearLocalPositions } from './deptApi';
import { closeMentionPopup, onComposerKeydown, refreshMentionPopup, wireMentionPopup } from './mentions';
import { autoArrange, chartZoom, destroyOrgChart } from './orgChart';
import { org, resetOrgState } from './orgState';

let installed = false;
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

export function installOrg(): void {
  if (installed) return;
  installed = true;
  onChartEnter(enterChart);
  onChartLeave(destroyOrgChart);
  onAfterLayout(() => {
    applyChartIcons();
    wireMentionPopup();
    void loadMyDeptIds();
    void loadMentionDepartments();
  });
  configureLayout({
    chartZoom,
    chartArrange: autoArrange,
    // setViewMode('chat') has switched the mode already; the web tabs and the
    // direct messages call this while agent or chart mode is still set, and
    // their session goes for good.
    closeOnboarding: () => (page.viewMode === 'chat' ? closeOnboarding() : forgetOnboarding()),
    refreshMentionPop: refreshMentionPopup,
    closeMentionPop: closeMentionPopup,
    onComposerKeydown,
  });
  configureChatView({ routeByMention, closeMentionPop: closeMentionPopup, ensureOnboardingSession, sendAgentMessage });
  configureAutoUpdate({ isOnboardingStreaming: onboardingStreaming });
  onWorkspaceEnd(resetOrg);
}
