// The main worker socket: one WebSocket per signed-in session, with its
// keep-alive, registration, reconnection and the dispatcher of every message
// the worker sends. The views receive their messages through socketEvents
// and chatEvents.
//
//   connectMainSocket(workerToken, resumed);   // resumed: no new layout on open
//   sendOnMainSocket({ type: 'convo_history', conversationId });
//   detachMainSocket();                         // switch / sign-out: no reconnect

import { serviceCommand } from '../core/serviceAccess';
import { Emitter, MutableDisposable, toDisposable, type IDisposable, type Scope } from '../core/lifecycle';
import { translate } from '../core/i18n';
import { belongsToOther, isAwaitedConversation, jwtUserId } from '../core/messageOwnership';
import { cachePut } from '../core/swrCache';
import { renderMainLayout } from './layout';
import { chatEvents, requestLogin } from './events';
import { mainSocketUrl } from './origins';
import { workspaceScope } from './scopes';
import { page, writeSettingFlag, type ConversationSummary } from './state';

export const PING_TEXT = '{"type":"ping"}';
export const PING_INTERVAL_MS = 15_000;
export const RECONNECT_DELAY_MS = 2_000;
export const DM_UNREAD_INTERVAL_MS = 30_000;

export interface PendingApproval {
  id: string;
  summary?: unknown;
  dept?: unknown;
  createdAt?: unknown;
}

/** A reply the desktop may announce; the notifier decides whether to show it. */
export interface DesktopNotice {
  title: string;
  body: string;
  conversationId: string;
}

/** What the socket tells the views that joined it, in the order they
 *  subscribed: it opened (the notifications load their events), the unread
 *  direct-message count changed, a direct-message thread changed, the
 *  launcher came or went, the worker's set-up progress, the workspace's
 *  settings, approval requests, an update is out, a reply to announce. */
export const socketEvents = {
  opened: new Emitter(),
  dmUnreadChanged: new Emitter(),
  dmEvent: new Emitter<string>(),
  launcherChanged: new Emitter(),
  setupProgress: new Emitter<string>(),
  orgSettingsChanged: new Emitter(),
  approvalRequest: new Emitter<{ id: string; summary: string }>(),
  approvalPending: new Emitter<PendingApproval[]>(),
  appUpdate: new Emitter(),
  notify: new Emitter<DesktopNotice>(),
};

// The unread count has one source, the direct messages: a question the
// socket's poll asks, not an event.
let dmUnreadSource: () => Promise<number | null> = async () => null;

/** The unread direct-message count, or null when it could not be read. */
export function readDmUnread(): Promise<number | null> {
  return dmUnreadSource();
}

export function provideDmUnread(source: () => Promise<number | null>): IDisposable {
  dmUnreadSource = source;
  return toDisposable(() => {
    if (dmUnreadSource === source) dmUnreadSource = async () => null;
  });
}

export type TokenAnswer = { ok: true; token: string } | { ok: false; error: string };

/** A fresh worker token for the session token and workspace id given. */
export async function requestWorkerToken(jwt: string, orgId: string): Promise<TokenAnswer> {
  try {
    const t = await serviceCommand<unknown>('get_worker_token', { jwt, orgId });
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
  socketEvents.launcherChanged.fire();
}

// The chat's own messages (streamed and whole replies, steps, a history,
// errors) go to the chat views through chatEvents.socketMessage, after the
// notification offer a reply makes.
const CHAT_TYPES = new Set(['chat_chunk', 'convo_history', 'agent_step', 'chat', 'result', 'task_result', 'error', 'quota_exceeded']);

export function handleSocketMessage(message: unknown): void {
  if (!isObject(message) || typeof message.type !== 'string') return;
  const list = parseConvoList(message);
  if (list) {
    page.conversations = list.conversations;
    page.conversationsLoaded = true;
    cachePut(page.orgId, 'convos', list.conversations);
    chatEvents.listChanged.fire();
    return;
  }
  const m = message;
  if (m.type === 'chat' || m.type === 'task_result' || m.type === 'result') {
    const convo = nonEmptyString(m.conversationId) || page.currentConvoId;
    const text = resultText(m);
    // The socket carries every member's traffic: another member's reply must
    // not pop up on this desktop with its text.
    if (convo && text && !belongsToOther(m, page.myUid))
      socketEvents.notify.fire({ title: page.wsName, body: text, conversationId: convo });
  }
  if (CHAT_TYPES.has(m.type as string)) {
    chatEvents.socketMessage.fire(m);
    return;
  }
  switch (m.type) {
    case 'convo_created':
      if (isAwaitedConversation(m, { myUid: page.myUid, awaitingConvoId: page.awaitingUntil > Date.now() })) {
        page.currentConvoId = String(m.id);
        page.awaitingUntil = 0;
      }
      if (m.id !== undefined && m.id !== null && m.id !== '') sendOnMainSocket({ type: 'convo_list' });
      break;
    case 'dm_event':
      socketEvents.dmEvent.fire(m.threadId === undefined || m.threadId === null ? '' : String(m.threadId));
      break;
    case 'desktop_status':
      setLauncher(m.online, m.launcherVersion);
      break;
    case 'hello':
      if (isObject(m.status) && m.status.desktopOnline !== undefined) setLauncher(m.status.desktopOnline, m.status.launcherVersion);
      break;
    case 'connector_setup_progress':
      if (nonEmptyString(m.text)) socketEvents.setupProgress.fire(m.text as string);
      break;
    case 'org_settings':
      for (const k of ['autonomous', 'autoApprove'] as const) if (typeof m[k] === 'boolean') writeSettingFlag(k, m[k] as boolean);
      socketEvents.orgSettingsChanged.fire();
      break;
    case 'approval_request':
      socketEvents.approvalRequest.fire({
        id: typeof m.id === 'string' ? m.id : '',
        summary: typeof m.summary === 'string' ? m.summary : '',
      });
      break;
    case 'approval_pending':
      if (Array.isArray(m.items))
        socketEvents.approvalPending.fire(m.items.filter((i): i is PendingApproval => isObject(i) && typeof i.id === 'string'));
      break;
    case 'app_update':
      socketEvents.appUpdate.fire();
      break;
  }
}

// ---- connection ----

// The link to the worker lives on the workspace's scope: a switch or a
// sign-out ends it with everything it started. The link's own scope holds
// the unread poll and a pending reconnection; each socket has a scope of its
// own under it with its keep-alive, so a dropped socket's handlers are gone
// before the next one opens.
interface Socket {
  ws: WebSocket;
  scope: Scope;
  opened: boolean;
}
interface Link {
  scope: Scope;
  socket: Socket | null;
  unreadPoll: MutableDisposable<IDisposable>;
  reconnect: MutableDisposable<Scope>;
}
let link: Link | null = null;

/** The socket messages go out on, or null when there is none. */
export function mainSocket(): WebSocket | null {
  return link?.socket?.ws ?? null;
}

export function isMainSocketOpen(): boolean {
  const ws = mainSocket();
  return !!ws && ws.readyState === WebSocket.OPEN;
}

export function sendOnMainSocket(frame: Record<string, unknown> | string): boolean {
  if (!isMainSocketOpen()) return false;
  try {
    mainSocket()!.send(typeof frame === 'string' ? frame : JSON.stringify(frame));
    return true;
  } catch {
    return false;
  }
}

function currentLink(): Link {
  if (link && !link.scope.disposed) return link;
  const scope = workspaceScope().child();
  const made: Link = { scope, socket: null, unreadPoll: new MutableDisposable(), reconnect: new MutableDisposable() };
  scope.add(made.unreadPoll);
  scope.add(made.reconnect);
  scope.onDispose(() => {
    if (link === made) link = null;
  });
  link = made;
  return made;
}

export function stopDmUnread(): void {
  link?.unreadPoll.clear();
}

function refreshDmUnread(scope: Scope): void {
  void readDmUnread()
    .then((n) => {
      if (n === null || scope.signal.aborted) return;
      page.dmUnreadCount = n;
      socketEvents.dmUnreadChanged.fire();
    })
    .catch(() => {});
}

/** Puts `ws` in place as the main socket (closing the one before), owned by
 *  the current workspace. */
export function adoptMainSocket(ws: WebSocket): Socket {
  const l = currentLink();
  l.reconnect.clear();
  l.socket?.scope.dispose();
  const scope = l.scope.child();
  const sock: Socket = { ws, scope, opened: false };
  scope.socket(ws);
  scope.onDispose(() => {
    if (l.socket === sock) l.socket = null;
  });
  l.socket = sock;
  return sock;
}

export function connectMainSocket(workerToken: string, resumed: boolean): void {
  page.myUid = jwtUserId(workerToken);
  const sock = adoptMainSocket(new WebSocket(mainSocketUrl(workerToken)));
  const l = link!;
  const ws = sock.ws;
  ws.onopen = () => {
    sock.opened = true;
    sock.scope.interval(() => sendOnMainSocket(PING_TEXT), PING_INTERVAL_MS);
    sendOnMainSocket({ type: 'register', role: 'mobile' });
    sendOnMainSocket({ type: 'convo_list' });
    if (!resumed) renderMainLayout();
    socketEvents.opened.fire();
    l.unreadPoll.clear();
    refreshDmUnread(l.scope);
    l.unreadPoll.value = l.scope.interval(() => refreshDmUnread(l.scope), DM_UNREAD_INTERVAL_MS);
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
  ws.onclose = () => onClose(l, sock);
}

// Only the link's current socket has handlers (a replaced or detached one
// lost them with its scope), so a close here is always the current one's.
function onClose(l: Link, sock: Socket): void {
  sock.scope.dispose();
  if (!sock.opened || !page.jwt || !page.orgId) {
    requestLogin(translate('errConnectFailed'));
    return;
  }
  // A socket put in place meanwhile, a detach or the workspace's end
  // cancels the attempt, waiting or asking.
  const attempt = l.scope.child();
  l.reconnect.value = attempt;
  attempt.timeout(() => {
    void (async () => {
      if (!page.jwt || !page.orgId) return;
      const t = await requestWorkerToken(page.jwt, page.orgId);
      if (attempt.signal.aborted) return;
      if (t.ok) connectMainSocket(t.token, true);
      else requestLogin(translate('errConnectFailed'));
    })();
  }, RECONNECT_DELAY_MS);
}

/** Closes the main socket without the reconnection a drop would start. */
export function detachMainSocket(): void {
  link?.scope.dispose();
  link = null;
}
