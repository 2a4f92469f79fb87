// What the shell tells the views that joined it. Views subscribe here (this
// module imports nothing of theirs), so a feature depends on the shell's
// events and never the other way round. Listeners run in the order they
// subscribed; each subscription is a disposable.
//
//   onChartEnter(() => void loadChartData());
//   onAppStart(wireFileViewer);

import { Emitter } from '../core/lifecycle';

/** The main layout: chart mode entered or left, a main layout drawn. */
export const layoutEvents = {
  chartEnter: new Emitter(),
  chartLeave: new Emitter(),
  afterLayout: new Emitter(),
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
