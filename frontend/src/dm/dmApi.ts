// The direct-message area's requests to the service and the records they
// carry. Every operation resolves to its result or to its failure value and
// never throws; the token and the workspace id are read through the getters
// of configureDm at each request.
//
//   configureDmApi({ apiBase, getJwt, getWorkspaceId });
//   const threads = await fetchThreads();          // DmThread[] | null
//   const sent = await sendMessage(threadId, 'hi'); // { id, at } | null

export interface DmThread {
  id: string;
  kind: string;
  title?: string;
  peerUid?: string;
  peerName?: string;
  peerEmail?: string;
  peerAvatarUrl?: string;
  avatarUrl?: string;
  memberCount: number;
  unread: number;
  lastMsgPreview?: string;
  lastMsgAt?: string;
  lastMine?: boolean;
}

export interface DmAttachment {
  name?: string;
  size?: number;
  durationMs?: number;
  peaks?: unknown;
}

export interface DmMessage {
  id: string;
  kind?: string;
  body?: string;
  at?: string;
  mine?: boolean;
  senderUid?: string;
  senderName?: string;
  senderEmail?: string;
  senderAvatarUrl?: string;
  card?: { title?: string } | null;
  att?: DmAttachment | null;
}

export interface DmReadMark {
  at?: string;
}

export interface DmMember {
  uid: string;
  name?: string;
}

export interface DirectoryEntry {
  userId: string;
  name?: string;
  email?: string;
}

export interface DmApiConfig {
  apiBase: string;
  getJwt: () => string;
  getWorkspaceId: () => string;
}

let api: DmApiConfig | null = null;

export function configureDmApi(c: DmApiConfig): void {
  api = c;
}
export function dmConfigured(): boolean {
  return api !== null;
}
export function dmJwt(): string {
  return api ? api.getJwt() : '';
}
export function dmWorkspaceId(): string {
  return api ? api.getWorkspaceId() : '';
}

/** Absolute address of a service path of the area. */
export function dmUrl(path: string): string {
  return (api ? api.apiBase : '') + path;
}

export function dmHeaders(json = false): Record<string, string> {
  const h: Record<string, string> = {
    Authorization: 'Bearer ' + dmJwt(),
    'X-Workspace-Id': dmWorkspaceId(),
  };
  if (json) h['Content-Type'] = 'application/json';
  return h;
}

/** Counts as the service may send them: a whole number, never below 0. */
export function normaliseCount(x: unknown): number {
  const n = typeof x === 'number' ? x : typeof x === 'string' && x.trim() !== '' ? Number(x) : NaN;
  if (!Number.isFinite(n)) return 0;
  return Math.max(0, Math.floor(n));
}

/** Service times: ISO when they hold a "T", else "YYYY-MM-DD hh:mm:ss" in UTC. */
export function parseServiceTime(text: string | undefined | null): number {
  if (!text) return NaN;
  const s = String(text);
  return Date.parse(s.includes('T') ? s : s.replace(' ', 'T') + 'Z');
}

type Method = 'GET' | 'POST' | 'PATCH' | 'DELETE';

interface Answer {
  status: number;
  body: unknown;
}

// A failure (not reached, status outside 200-299, or an unreadable body
// where one is read) is null.
async function request(method: Method, path: string, body?: unknown, readBody = true): Promise<Answer | null> {
  if (!api) return null;
  try {
    const res = await fetch(dmUrl(path), {
      method,
      headers: dmHeaders(body !== undefined),
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (res.status < 200 || res.status > 299) return null;
    if (!readBody) return { status: res.status, body: null };
    return { status: res.status, body: await res.json() };
  } catch {
    return null;
  }
}

function field(body: unknown, key: string): unknown {
  return typeof body === 'object' && body !== null ? (body as Record<string, unknown>)[key] : undefined;
}

const q = encodeURIComponent;

function isObject(x: unknown): x is Record<string, unknown> {
  return typeof x === 'object' && x !== null && !Array.isArray(x);
}

function normaliseThread(t: Record<string, unknown>): DmThread {
  return {
    ...(t as unknown as DmThread),
    id: String(t.id ?? ''),
    kind: String(t.kind ?? ''),
    unread: normaliseCount(t.unread),
    memberCount: normaliseCount(t.memberCount),
  };
}

export async function fetchThreads(): Promise<DmThread[] | null> {
  const a = await request('GET', '/api/dm/threads');
  const list = a && field(a.body, 'threads');
  if (!Array.isArray(list)) return null;
  return list.filter(isObject).map(normaliseThread);
}

export type NewThread = { peerUid: string } | { memberUids: string[]; title?: string };

export async function createThread(wanted: NewThread): Promise<string | null> {
  const body =
    'peerUid' in wanted ? { peerUid: wanted.peerUid } : { memberUids: wanted.memberUids, ...(wanted.title ? { title: wanted.title } : {}) };
  const a = await request('POST', '/api/dm/threads', body);
  const id = a && field(a.body, 'id');
  return typeof id === 'string' || typeof id === 'number' ? String(id) : null;
}

export async function renameThread(threadId: string, title: string): Promise<boolean> {
  return (await request('PATCH', '/api/dm/threads', { threadId, title }, false)) !== null;
}

export interface MessagePage {
  messages: DmMessage[];
  reads: DmReadMark[];
}

export async function fetchMessages(threadId: string, after?: string | null): Promise<MessagePage | null> {
  let path = '/api/dm/messages?thread=' + q(threadId);
  if (after) path += '&after=' + q(after);
  const a = await request('GET', path);
  if (!a) return null;
  const messages = field(a.body, 'messages');
  if (!Array.isArray(messages)) return null;
  const reads = field(a.body, 'reads');
  return {
    messages: messages.filter(isObject).map((m) => ({ ...(m as unknown as DmMessage), id: String(m.id ?? '') })),
    reads: Array.isArray(reads) ? (reads.filter(isObject) as DmReadMark[]) : [],
  };
}

export async function sendMessage(threadId: string, body: string): Promise<{ id: string; at?: string } | null> {
  const a = await request('POST', '/api/dm/messages', { threadId, body });
  const id = a && field(a.body, 'id');
  if (typeof id !== 'string' && typeof id !== 'number') return null;
  const at = field(a!.body, 'at');
  return typeof at === 'string' ? { id: String(id), at } : { id: String(id) };
}

export async function deleteMessage(id: string): Promise<boolean> {
  return (await request('DELETE', '/api/dm/messages?id=' + q(id), undefined, false)) !== null;
}

export async function fetchMembers(threadId: string): Promise<DmMember[] | null> {
  const a = await request('GET', '/api/dm/threads/members?thread=' + q(threadId));
  const list = a && field(a.body, 'members');
  if (!Array.isArray(list)) return null;
  return list.filter(isObject).map((m) => ({ ...(m as unknown as DmMember), uid: String(m.uid ?? '') }));
}

export async function inviteMembers(threadId: string, memberUids: string[]): Promise<boolean> {
  return (await request('POST', '/api/dm/threads/invite', { threadId, memberUids }, false)) !== null;
}

export async function leaveThread(threadId: string): Promise<boolean> {
  return (await request('POST', '/api/dm/threads/leave', { threadId }, false)) !== null;
}

export async function fetchBlockList(): Promise<string[] | null> {
  const a = await request('GET', '/api/dm/block');
  if (!a) return null;
  const list = field(a.body, 'blocked');
  return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : [];
}

export async function setBlocked(peerUid: string, blocked: boolean): Promise<boolean> {
  return (await request('POST', '/api/dm/block', { peerUid, blocked }, false)) !== null;
}

export type ReportTarget = { messageId: string } | { peerUid: string };
export type ReportResult = { ok: true; targetUid?: string } | { ok: false; rateLimited?: boolean };

export async function submitReport(target: ReportTarget, reason: string, detail: string): Promise<ReportResult> {
  if (!api) return { ok: false };
  try {
    const res = await fetch(dmUrl('/api/dm/report'), {
      method: 'POST',
      headers: dmHeaders(true),
      body: JSON.stringify({ ...target, reason, detail }),
    });
    if (res.status === 429) return { ok: false, rateLimited: true };
    if (res.status < 200 || res.status > 299) return { ok: false };
    const t = field(await res.json(), 'targetUid');
    return typeof t === 'string' ? { ok: true, targetUid: t } : { ok: true };
  } catch {
    return { ok: false };
  }
}

export async function getUnreadCount(): Promise<number> {
  if (!api || !dmJwt() || !dmWorkspaceId()) return 0;
  const a = await request('GET', '/api/dm/unread');
  return a ? normaliseCount(field(a.body, 'unread')) : 0;
}

/** The workspace's directory without the viewer; null on failure. */
export async function requestDirectory(): Promise<DirectoryEntry[] | null> {
  const a = await request('GET', '/api/org/directory');
  const list = a && field(a.body, 'entries');
  if (!Array.isArray(list)) return null;
  const viewer = field(a!.body, 'viewerUserId');
  return list
    .filter(isObject)
    .map((e) => ({ ...(e as unknown as DirectoryEntry), userId: String(e.userId ?? '') }))
    .filter((e) => viewer === undefined || e.userId !== String(viewer));
}

/** Bytes of an image or media address as a blob; null on failure. */
export async function fetchBlob(url: string): Promise<Blob | null> {
  if (!api) return null;
  try {
    const res = await fetch(url, { headers: dmHeaders() });
    if (res.status < 200 || res.status > 299) return null;
    return await res.blob();
  } catch {
    return null;
  }
}

/** POST of a multipart form; the form sets its own Content-Type. */
export async function postForm(path: string, form: FormData): Promise<unknown | null> {
  if (!api) return null;
  try {
    const res = await fetch(dmUrl(path), { method: 'POST', headers: dmHeaders(), body: form });
    if (res.status < 200 || res.status > 299) return null;
    return await res.json();
  } catch {
    return null;
  }
}

export function directoryAvatarUrl(key: string): string {
  return dmUrl('/api/org/directory/avatar?key=' + q(key));
}
export function threadImageUrl(threadId: string): string {
  return dmUrl('/api/dm/threads/image?thread=' + q(threadId));
}
export function dmMediaImageUrl(messageId: string): string {
  return dmUrl('/api/dm/messages/image?msg=' + q(messageId));
}
