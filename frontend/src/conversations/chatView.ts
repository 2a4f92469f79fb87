// The chat view and the agent view in the centre of the main window: sending
// from the composer, opening a conversation, a new chat, the history, the
// step line, the empty states and the agent view's gate for managers.
// Attachments, mentions and the onboarding session are separate modules; they
// answer through chatViewAnswers and the composer's events, and default to
// "none".

import { patch } from '../core/patch';
import { cacheGet } from '../core/swrCache';
import { escapeHtml, newChatMessageId } from '../core/text';
import { translate } from '../core/i18n';
import { activeWorkspace, isManager, page } from '../shell/state';
import { isMainSocketOpen, sendOnMainSocket } from '../shell/socket';
import { resizeComposer, setViewMode } from '../shell/layout';
import { chatEvents, composerEvents } from '../shell/events';
import { Emitter, Provider } from '../core/lifecycle';
import { appendMessage, drawOpenReplies, finishReveals, type EchoMedia } from './chatRender';
import { streamedReplies } from './replyRegistry';

const PRODUCT_NAME = 'ORNAVE';
const AWAIT_MS = 60_000;

export interface HistoryMessage {
  role: 'user' | 'bot';
  text: string;
  fromLabel?: string;
}

export interface CollectedAttachments {
  images: { data: string }[];
  attachments: { key: string; name: string; mediaType: string; size: number }[];
  echo: EchoMedia;
}

/** What later modules answer when the chat view asks: whether the
 *  attachments may go, what they are, which department a mention routes to,
 *  and whether the onboarding agent took a message. Unanswered, there are no
 *  attachments, no mention and no agent. */
export const chatViewAnswers = {
  attachmentsReady: new Provider((): boolean => true),
  collectAttachments: new Provider((): CollectedAttachments => ({ images: [], attachments: [], echo: {} })),
  routeByMention: new Provider((_text: string): string => ''),
  sendAgentMessage: new Provider((_text: string): boolean => false),
};

/** Agent mode for a manager: the onboarding session must run and be shown. */
export const chatViewEvents = {
  agentViewForManager: new Emitter(),
};
export const onAgentViewForManager = chatViewEvents.agentViewForManager.event;

// Agent mode for others: what the agent view shows goes.
function clearAgentView(): void {
  const m = document.getElementById('agentmsgs');
  if (m) patch(m, '');
  for (const id of ['agentproposal', 'agenteditproposal']) {
    const el = document.getElementById(id);
    if (el) {
      el.hidden = true;
      patch(el, '');
    }
  }
}

function el<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

export function setStepLine(text: string): void {
  const step = el('step');
  if (!step) return;
  if (text) {
    step.classList.add('thinking');
    patch(step, escapeHtml(text) + '<span class="step-dots"><span></span><span></span><span></span></span>');
  } else {
    step.classList.remove('thinking');
    patch(step, '');
  }
}

function refreshEmptyPair(emptyId: string, listId: string, mode: string): void {
  const empty = el(emptyId);
  if (!empty) return;
  if (page.viewMode === mode) empty.style.display = el(listId)?.firstElementChild ? 'none' : 'flex';
  else empty.style.display = '';
}

export function refreshChatEmpty(): void {
  refreshEmptyPair('empty', 'msgs', 'chat');
}

export function refreshAgentEmpty(): void {
  refreshEmptyPair('agentempty', 'agentmsgs', 'agent');
}

export function renderHistory(messages: HistoryMessage[]): void {
  finishReveals();
  const list = el('msgs');
  if (!list) return;
  // The history is drawn bubble by bubble (chatRender.ts), and a streamed
  // reply holds its bubble: the list is cleared and drawn again, never
  // patched (a patch would turn one bubble into another).
  list.innerHTML = '';
  for (const m of messages) {
    const bubble = appendMessage(m.role === 'user' ? 'user' : 'bot', m.text);
    if (bubble && m.role !== 'user' && m.fromLabel && m.fromLabel !== PRODUCT_NAME) {
      const label = document.createElement('div');
      label.className = 'msg-from';
      label.textContent = m.fromLabel;
      bubble.prepend(label);
    }
  }
  drawOpenReplies(page.currentConvoId);
  refreshChatEmpty();
}

function showSkeleton(): void {
  const list = el('msgs');
  if (!list) return;
  list.innerHTML =
    '<div class="msg-skel"><span class="sk sk-line" style="width:34%"></span>' +
    '<span class="sk sk-line" style="width:72%"></span><span class="sk sk-line" style="width:55%"></span></div>';
  drawOpenReplies(page.currentConvoId);
  refreshChatEmpty();
}

export function openConversation(id: string): void {
  if (!isMainSocketOpen()) return;
  if (page.viewMode !== 'chat') setViewMode('chat');
  page.currentConvoId = id;
  page.requestedConvoId = id;
  page.awaitingUntil = 0;
  finishReveals();
  setStepLine('');
  const cached = cacheGet<HistoryMessage[]>(page.orgId, 'hist:' + id);
  if (Array.isArray(cached) && cached.length > 0) {
    page.cachedHistoryText = JSON.stringify(cached);
    renderHistory(cached);
  } else {
    page.cachedHistoryText = null;
    showSkeleton();
  }
  chatEvents.listChanged.fire();
  sendOnMainSocket({ type: 'convo_history', conversationId: id });
  // The list was drawn anew, without the row that had the focus.
  el('inp')?.focus();
}

/** A fresh drawing of the main window (back from the direct messages or the
 *  web tabs) shows the conversation that messages go to again; without the
 *  socket to ask for its history, it starts a new chat instead. */
export function showCurrentConversation(): void {
  const id = page.currentConvoId;
  if (!id || page.viewMode !== 'chat') return;
  if (isMainSocketOpen()) {
    openConversation(id);
    return;
  }
  page.currentConvoId = '';
  page.requestedConvoId = '';
  chatEvents.listChanged.fire();
  refreshChatEmpty();
}

export function startNewChat(): void {
  if (page.viewMode !== 'chat') setViewMode('chat');
  page.currentConvoId = '';
  page.awaitingUntil = 0;
  finishReveals();
  const list = el('msgs');
  if (list) list.innerHTML = '';
  setStepLine('');
  chatEvents.listChanged.fire();
  refreshChatEmpty();
  el('inp')?.focus();
}

export function sendChat(): void {
  const inp = el<HTMLTextAreaElement>('inp');
  if (!inp) return;
  const text = inp.value.trim();
  if (page.viewMode === 'agent') {
    if (text && chatViewAnswers.attachmentsReady.ask() && chatViewAnswers.sendAgentMessage.ask(text)) {
      inp.value = '';
      composerEvents.refreshSendButton.fire();
      refreshAgentEmpty();
    }
    return;
  }
  if (!text || !isMainSocketOpen() || !chatViewAnswers.attachmentsReady.ask()) return;
  const collected = chatViewAnswers.collectAttachments.ask();
  appendMessage('user', text, collected.echo);
  const deptId = chatViewAnswers.routeByMention.ask(text);
  const now = Date.now();
  if (!page.currentConvoId) page.awaitingUntil = now + AWAIT_MS;
  const frame: Record<string, unknown> = {
    type: 'chat',
    id: newChatMessageId(),
    text,
    orgId: page.orgId,
    deptId,
    conversationId: page.currentConvoId,
    issuedAt: now,
  };
  if (collected.images.length) frame.images = collected.images;
  if (collected.attachments.length) frame.attachments = collected.attachments;
  sendOnMainSocket(frame);
  streamedReplies.userWrote(page.currentConvoId);
  composerEvents.clearAttachments.fire();
  inp.value = '';
  composerEvents.closeMentionPop.fire();
  resizeComposer();
  composerEvents.refreshSendButton.fire();
  setStepLine(translate('thinking'));
}

/** Agent mode's gate: only owners and admins talk to the onboarding agent. */
export function renderAgentView(): void {
  const manager = isManager(activeWorkspace());
  const inp = el<HTMLTextAreaElement>('inp');
  const gate = el('agentgate');
  if (inp) {
    inp.disabled = !manager;
    if (!manager) inp.value = '';
  }
  if (gate) {
    gate.hidden = manager;
    gate.textContent = manager ? '' : translate('deptTuningMemberOnly');
  }
  composerEvents.refreshSendButton.fire();
  if (manager) chatViewEvents.agentViewForManager.fire();
  else clearAgentView();
  if (page.viewMode === 'agent') refreshAgentEmpty();
}

/** The history of the conversation last asked for, normalised. */
export function normaliseHistory(messages: unknown): HistoryMessage[] {
  if (!Array.isArray(messages)) return [];
  return messages.map((m) => {
    const r = (typeof m === 'object' && m !== null ? m : {}) as Record<string, unknown>;
    const out: HistoryMessage = {
      role: r.role === 'user' ? 'user' : 'bot',
      text: r.text === undefined || r.text === null ? '' : String(r.text),
    };
    if (typeof r.fromLabel === 'string' && r.fromLabel) out.fromLabel = r.fromLabel;
    return out;
  });
}
