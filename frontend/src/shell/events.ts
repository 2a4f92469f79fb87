// What the shell tells the views that joined it, and the few questions it
// asks them. Views subscribe and answer here (this module imports nothing of
// theirs), so a feature depends on the shell's events and never the other way
// round. Listeners run in the order they subscribed; each subscription and
// each answer's registration is a disposable.
//
//   onChartEnter(() => void loadChartData());
//   scope.add(onAppStart(() => wireFileViewer(scope)));
//   scope.add(layoutAnswers.notificationCount.provide(notificationCount));

import { Emitter, Provider } from '../core/lifecycle';

export type ChartZoom = 'in' | 'out' | 'reset';

/** The main layout: chart mode entered or left, a main layout drawn, and
 *  what its buttons ask for (a panel, the chart's zoom and arrangement), the
 *  switcher to redraw, the onboarding session to close. */
export const layoutEvents = {
  chartEnter: new Emitter(),
  chartLeave: new Emitter(),
  afterLayout: new Emitter(),
  openNotifications: new Emitter(),
  showCachedNotifications: new Emitter(),
  openDm: new Emitter(),
  openRecorder: new Emitter(),
  openAccount: new Emitter(),
  openConnectorPalette: new Emitter(),
  renderWorkspaceSwitcher: new Emitter(),
  closeOnboarding: new Emitter(),
  chartZoom: new Emitter<ChartZoom>(),
  chartArrange: new Emitter(),
};

/** What the layout asks and one view answers: the bell's count, whether a
 *  composer key was taken (the mention pop's arrows and Enter), whether the
 *  connector catalogue is empty (the chart's connector button stays hidden). */
export const layoutAnswers = {
  notificationCount: new Provider((): number => 0),
  composerKeydown: new Provider((_e: KeyboardEvent): boolean => false),
  connectorCatalogueEmpty: new Provider((): boolean => true),
};

/** The composer's helpers: the mention pop follows the text or closes, the
 *  attachment tray is emptied or takes chosen files, the send button is
 *  brought in line with both. */
export const composerEvents = {
  refreshMentionPop: new Emitter(),
  closeMentionPop: new Emitter(),
  clearAttachments: new Emitter(),
  chooseFiles: new Emitter<FileList>(),
  refreshSendButton: new Emitter(),
};
export const onChartEnter = layoutEvents.chartEnter.event;
export const onChartLeave = layoutEvents.chartLeave.event;
export const onAfterLayout = layoutEvents.afterLayout.event;

/** The session flow: the account panel must close (a switch, a sign-out),
 *  every open view must close (a sign-out), the page starts (first thing of
 *  startApp), the apps view is asked for. */
export const sessionEvents = {
  closeAccountPanel: new Emitter(),
  closeOpenViews: new Emitter(),
  appStart: new Emitter(),
  openApps: new Emitter(),
};
export const onCloseAccountPanel = sessionEvents.closeAccountPanel.event;
export const onCloseOpenViews = sessionEvents.closeOpenViews.event;
export const onAppStart = sessionEvents.appStart.event;
export const onOpenApps = sessionEvents.openApps.event;

/** The chat views' part of what the shell does: the conversation list
 *  changed, an empty state may have, the composer asks to send or for a new
 *  chat, the agent view or the current conversation is to be shown again,
 *  and a worker message for the chat arrived (history, steps, replies). */
export const chatEvents = {
  listChanged: new Emitter(),
  refreshChatEmpty: new Emitter(),
  refreshAgentEmpty: new Emitter(),
  send: new Emitter(),
  newChat: new Emitter(),
  showAgentView: new Emitter(),
  showCurrentConversation: new Emitter(),
  socketMessage: new Emitter<Record<string, unknown>>(),
};

/** The sign-in screen is needed, with the message to show ('' for none), or
 *  a message for the sign-in screen on display. login.ts answers both. */
export const signInEvents = {
  showLogin: new Emitter<string>(),
  message: new Emitter<string>(),
};
export function requestLogin(message = ''): void {
  signInEvents.showLogin.fire(message);
}
