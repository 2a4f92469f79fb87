// The main worker socket: one WebSocket per signed-in session, with its
// keep-alive, registration, reconnection and the dispatcher of every message
// the worker sends. Views that are not built yet receive their messages
// through socketHooks (each defaults to doing nothing).
//
//   connectMainSocket(workerToken, resumed);   // resumed: no new layout on open
//   sendOnMainSocket({ type: 'convo_history', conversationId });
//   detachMainSocket();                         // switch / sign-out: no reconnect

import { invokeCommand } from '../core/bridge';
import { translate } from '../core/i18n';
import { belongsToOther, isAwaitedConversation, isMine, jwtUserId } from '../core/messageOwnership';
import { cachePut } from '../core/swrCache';
import { appendMessage, appendStreamDelta, endStream, revealReply, takeDetachedStream } from '../conversations/chatRender';
import { normaliseHistory, refreshChatEmpty, renderHistory, setStepLine } from '../conversations/chatView';
import { renderConversationList } from '../conversations/conversationList';
import { renderMainLayout } from './layout';
import { showLogin } from './login';
import { mainSocketUrl } from './origins';
import { page, writeSettingFlag, type ConversationSummary } from './state';

export const PING_TEXT = '{"type":"ping"}';
export const PING_INTERVAL_MS = 15_000;
export const RECONNECT_DELAY_MS = 2_000;
export const DM_UNREAD_INTERVAL_MS = 30_000;
const HISTORY_CACHE_LIMIT = 40;
const QUOTA_TEXT = '사용 한도가 초과되었습니다. 결제 후 계속 이용할 수 있습니다.';

export interface PendingApproval {
  id: string;
  summary?: unknown;
  dept?: unknown;
  createdAt?: unknown;
}

/** Entry points of the views that handle the socket's other messages. */
export interface SocketHooks {
  loadEvents: () => void;
  /** The unread direct-message count, or null when it could not be read. */
  fetchDmUnread: () => Promise<number | null>;
  renderDmBadge: () => void;
  dmRefresh: (threadId: string) => void;
  launcherChanged: () => void;
  setupProgress: (text: string) => void;
  orgSettingsChanged: () => void;
  approvalRequest: (id: string, summary: string) => void;
  approvalPending: (items: PendingApproval[]) => void;
  appUpdate: () => void;
  /** A desktop notification offer; the notifier decides whether to show it. */
  notify: (title: string, body: string, conversationId: string) => void;
}

export const socketHooks: SocketHooks = {
  loadEvents: () => {},
  fetchDmUnread: async () => null,
  renderDmBadge: () => {},
  dmRefresh: () => {},
  launcherChanged: () => {},
  setupProgress: () => {},
  orgSettingsChanged: () => {},
  approvalRequest: () => {},
  approvalPending: () => {},
  appUpdate: () => {},
  notify: () => {},
};

export function configureSocketHooks(h: Partial<SocketHooks>): void {
  Object.assign(socketHooks, h);
}

export type TokenAnswer = { ok: true; token: string } | { ok: false; error: string };

/** A fresh worker token for the session token and workspace id given. */
export async function requestWorkerToken(jwt: string, orgId: string): Promise<TokenAnswer> {
  try {
    const t = await invokeCommand<unknown>('get_worker_token', { jwt, orgId });
    if (typeof t === 'string' && t) return { ok: true, token: t };
    return { ok: false, error: 'worker-token 발급 실패' };
  } catch (e) {
    return { ok: false, error: typeof e === 'string' ? e : String(e) };
  }
}

type Msg = Record<string, unknown>;

function isObject(x: unknown): x is Msg {
  return typeof x === 'object' && x !== null && !Array.isArray(x);
}

export function parseConvoList(message: unknown): { type: 'convo_list'; conversations: ConversationSummary[] } | null {
  if (!isObject(message) || message.type !== 'convo_list' || !Array.isArray(message.conversations)) return null;
  const out: ConversationSummary[] = [];
  for (const c of message.conversations) {
    if (!isObject(c) || typeof c.id !== 'string' || typeof c.title !== 'string') return null;
    out.push({ id: c.id, title: c.title });
  }
  return { type: 'convo_list', conversations: out };
}

export interface ChatChunk {
  type: 'chat_chunk';
  conversationId: string;
  streamId: string;
  delta: string;
  done: boolean;
  from?: string;
  uid?: string;
  userId?: string;
}

export function parseChatChunk(message: unknown): ChatChunk | null {
  if (!isObject(message) || message.type !== 'chat_chunk' || typeof message.conversationId !== 'string') return null;
  const { streamId, delta, done } = message;
  if (streamId !== undefined && typeof streamId !== 'string') return null;
  if (delta !== undefined && typeof delta !== 'string') return null;
  if (done !== undefined && typeof done !== 'boolean') return null;
  const chunk: ChatChunk = {
    type: 'chat_chunk',
    conversationId: message.conversationId,
    streamId: streamId ?? '',
    delta: delta ?? '',
    done: done === true,
  };
  for (const k of ['from', 'uid', 'userId'] as const) if (typeof message[k] === 'string') chunk[k] = message[k] as string;
  return chunk;
}

function resultText(m: Msg): string {
  if (typeof m.text === 'string') return m.text;
  const r = m.result;
  if (isObject(r)) {
    if (typeof r.text === 'string') return r.text;
    if (typeof r.message === 'string') return r.message;
  }
  return '';
}

function nonEmptyString(x: unknown): string {
  return typeof x === 'string' && x ? x : '';
}

function setLauncher(online: unknown, version: unknown): void {
  page.launcherOnline = !!online;
  page.launcherVersion = page.launcherOnline ? nonEmptyString(version) || page.launcherVersion : '';
  socketHooks.launcherChanged();
}

function applyHistory(m: Msg): void {
  if (m.conversationId !== page.requestedConvoId || typeof m.conversationId !== 'string') return;
  const id = m.conversationId;
  page.currentConvoId = id;
  page.awaitingUntil = 0;
  const history = normaliseHistory(m.messages);
  cachePut(page.orgId, 'hist:' + id, history.slice(-HISTORY_CACHE_LIMIT));
  const cachedText = page.cachedHistoryText;
  page.cachedHistoryText = null;
  if (cachedText !== JSON.stringify(history)) renderHistory(history);
  renderConversationList();
  refreshChatEmpty();
}

export function handleSocketMessage(message: unknown): void {
  if (!isObject(message) || typeof message.type !== 'string') return;
  const list = parseConvoList(message);
  if (list) {
    page.conversations = list.conversations;
    page.conversationsLoaded = true;
    cachePut(page.orgId, 'convos', list.conversations);
    renderConversationList();
    return;
  }
  const chunk = parseChatChunk(message);
  if (chunk) {
    if (!isMine(chunk as unknown as Msg, { myUid: page.myUid, currentConvoId: page.currentConvoId }).mine) return;
    setStepLine('');
    if (chunk.done) endStream(chunk.streamId);
    else appendStreamDelta(chunk.streamId, takeDetachedStream(chunk.streamId) + chunk.delta, chunk.from);
    return;
  }
  const m = message;
  if (m.type === 'chat' || m.type === 'task_result' || m.type === 'result') {
    const convo = nonEmptyString(m.conversationId) || page.currentConvoId;
    const text = resultText(m);
    // The socket carries every member's traffic: another member's reply must
    // not pop up on this desktop with its text.
    if (convo && text && !belongsToOther(m, page.myUid)) socketHooks.notify(page.wsName, text, convo);
  }
  const mine = () => isMine(m, { myUid: page.myUid, currentConvoId: page.currentConvoId }).mine;
  switch (m.type) {
    case 'convo_created':
      if (isAwaitedConversation(m, { myUid: page.myUid, awaitingConvoId: page.awaitingUntil > Date.now() })) {
        page.currentConvoId = String(m.id);
        page.awaitingUntil = 0;
      }
      if (m.id !== undefined && m.id !== null && m.id !== '') sendOnMainSocket({ type: 'convo_list' });
      break;
    case 'convo_history':
      applyHistory(m);
      break;
    case 'dm_event':
      socketHooks.dmRefresh(m.threadId === undefined || m.threadId === null ? '' : String(m.threadId));
      break;
    case 'desktop_status':
      setLauncher(m.online, m.launcherVersion);
      break;
    case 'hello':
      if (isObject(m.status) && m.status.desktopOnline !== undefined)
        setLauncher(m.status.desktopOnline, m.status.launcherVersion);
      break;
    case 'connector_setup_progress':
      if (nonEmptyString(m.text)) socketHooks.setupProgress(m.text as string);
      break;
    case 'agent_step':
      if (mine() && nonEmptyString(m.text)) setStepLine(m.text as string);
      break;
    case 'chat':
      if (mine()) {
        setStepLine('');
        revealReply(typeof m.text === 'string' ? m.text : '');
      }
      break;
    case 'result':
      if (!belongsToOther(m, page.myUid)) {
        setStepLine('');
        const r = isObject(m.result) ? m.result : {};
        const text = nonEmptyString(r.text) || nonEmptyString(r.message) || nonEmptyString(m.error);
        if (text) revealReply(text);
      }
      break;
    case 'task_result':
      setStepLine('');
      break;
    case 'org_settings':
      for (const k of ['autonomous', 'autoApprove'] as const) if (typeof m[k] === 'boolean') writeSettingFlag(k, m[k] as boolean);
      socketHooks.orgSettingsChanged();
      break;
    case 'approval_request':
      socketHooks.approvalRequest(typeof m.id === 'string' ? m.id : '', typeof m.summary === 'string' ? m.summary : '');
      break;
    case 'approval_pending':
      if (Array.isArray(m.items)) socketHooks.approvalPending(m.items.filter((i): i is PendingApproval => isObject(i) && typeof i.id === 'string'));
      break;
    case 'error':
      setStepLine('');
      if (m.message !== undefined && m.message !== null) appendMessage('bot', '오류: ' + String(m.message));
      break;
    case 'quota_exceeded':
      setStepLine('');
      appendMessage('bot', QUOTA_TEXT);
      break;
    case 'app_update':
      socketHooks.appUpdate();
      break;
  }
}

// ---- connection ----

let opened = false;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;

export function isMainSocketOpen(): boolean {
  return !!page.mainSocket && page.mainSocket.readyState === WebSocket.OPEN;
}

export function sendOnMainSocket(frame: Record<string, unknown> | string): boolean {
  if (!isMainSocketOpen()) return false;
  try {
    page.mainSocket!.send(typeof frame === 'string' ? frame : JSON.stringify(frame));
    return true;
  } catch {
    return false;
  }
}

function stopPing(): void {
  if (page.pingTimer !== null) clearInterval(page.pingTimer);
  page.pingTimer = null;
}

export function stopDmUnread(): void {
  if (page.dmUnreadTimer !== null) clearInterval(page.dmUnreadTimer);
  page.dmUnreadTimer = null;
}

function refreshDmUnread(): void {
  const orgId = page.orgId;
  void socketHooks
    .fetchDmUnread()
    .then((n) => {
      if (n === null || page.orgId !== orgId || !page.jwt) return;
      page.dmUnreadCount = n;
      socketHooks.renderDmBadge();
    })
    .catch(() => {});
}

function onOpen(): void {
  opened = true;
  stopPing();
  page.pingTimer = setInterval(() => sendOnMainSocket(PING_TEXT), PING_INTERVAL_MS);
}

export function connectMainSocket(workerToken: string, resumed: boolean): void {
  page.myUid = jwtUserId(workerToken);
  stopPing();
  opened = false;
  const ws = new WebSocket(mainSocketUrl(workerToken));
  page.mainSocket = ws;
  ws.onopen = () => {
    onOpen();
    sendOnMainSocket({ type: 'register', role: 'mobile' });
    sendOnMainSocket({ type: 'convo_list' });
    if (!resumed) renderMainLayout();
    socketHooks.loadEvents();
    stopDmUnread();
    refreshDmUnread();
    page.dmUnreadTimer = setInterval(refreshDmUnread, DM_UNREAD_INTERVAL_MS);
  };
  ws.onmessage = (ev: MessageEvent) => {
    try {
      handleSocketMessage(JSON.parse(String(ev.data)));
    } catch {
      /* a malformed frame or a failing view does not affect later frames */
    }
  };
  ws.onerror = () => {
    try {
      ws.close();
    } catch {
      /* already closing */
    }
  };
  ws.onclose = () => onClose(ws);
}

function onClose(ws: WebSocket): void {
  if (page.mainSocket !== ws) return;
  stopPing();
  if (!opened || !page.jwt || !page.orgId) {
    showLogin(translate('errConnectFailed'));
    return;
  }
  reconnectTimer = setTimeout(async () => {
    reconnectTimer = null;
    if (!page.jwt || !page.orgId || page.mainSocket !== ws) return;
    const t = await requestWorkerToken(page.jwt, page.orgId);
    if (page.mainSocket !== ws) return;
    if (t.ok) connectMainSocket(t.token, true);
    else showLogin(translate('errConnectFailed'));
  }, RECONNECT_DELAY_MS);
}

/** Closes the main socket without the reconnection a drop would start. */
export function detachMainSocket(): void {
  stopPing();
  stopDmUnread();
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  reconnectTimer = null;
  const ws = page.mainSocket;
  page.mainSocket = null;
  if (!ws) return;
  ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
  try {
    ws.close();
  } catch {
    /* already closed */
  }
}
