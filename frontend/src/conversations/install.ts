// Joins the chat views to the shell's events: the composer's send and new
// chat, the list and empty states, the agent view, the current conversation
// on a redrawn layout, the worker's chat messages, and what a workspace's
// end clears of the streamed replies.
//
//   installChat(pageScope);   // from shell/wiring.ts (tests call it too); disposing the scope takes it out

import type { Scope } from '../core/lifecycle';
import { chatEvents } from '../shell/events';
import { onWorkspaceEnd, pageScope } from '../shell/scopes';
import { clearStreams, finishReveals } from './chatRender';
import { handleChatMessage } from './chatSocket';
import { refreshAgentEmpty, refreshChatEmpty, renderAgentView, sendChat, showCurrentConversation, startNewChat } from './chatView';
import { renderConversationList } from './conversationList';

// The scope of the install in force: a second install while it lives would
// send every message twice.
let installedOn: Scope | null = null;

export function installChat(scope: Scope = pageScope): void {
  if (installedOn && !installedOn.disposed) return;
  installedOn = scope;
  scope.add(chatEvents.listChanged.event(renderConversationList));
  scope.add(chatEvents.refreshChatEmpty.event(refreshChatEmpty));
  scope.add(chatEvents.refreshAgentEmpty.event(refreshAgentEmpty));
  scope.add(chatEvents.send.event(sendChat));
  scope.add(chatEvents.newChat.event(startNewChat));
  scope.add(chatEvents.showAgentView.event(renderAgentView));
  scope.add(chatEvents.showCurrentConversation.event(showCurrentConversation));
  scope.add(chatEvents.socketMessage.event(handleChatMessage));
  scope.add(
    onWorkspaceEnd(() => {
      finishReveals();
      clearStreams();
    }),
  );
}
