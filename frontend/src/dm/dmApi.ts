// The direct-message area's requests to the service and the records they
// carry. Every operation resolves to its result or to its failure value and
// never throws; the token and the workspace id are read through the page's
// session getters (core/serviceAccess.ts) at each request. A read takes the
// signal of the scope it is asked in, so ending that scope cancels it.
//
//   const threads = await fetchThreads(scope.signal);  // DmThread[] | null
//   const sent = await sendMessage(threadId, 'hi');     // { id, at } | null

import { serviceBase, serviceHeaders, sessionJwt, sessionWorkspaceId, timedDownload, timedFetch, timedUpload } from '../core/serviceAccess';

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

/** Absolute address of a service path of the area. */
export function dmUrl(path: string): string {
  return serviceBase() + path;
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

interface RequestOptions {
  body?: unknown;
  /** False where only the status counts. */
  readBody?: boolean;
  signal?: AbortSignal;
}

// A failure (not reached, cancelled, status outside 200-299, or an unreadable
// body where one is read) is null. Only reads take a signal: a write the
// service may already have done must not look failed because its asker left.
async function request(method: Method, path: string, opts: RequestOptions = {}): Promise<Answer | null> {
  const { body, readBody = true, signal } = opts;
  try {
    const init = {
      method,
      headers: serviceHeaders(path, { json: body !== undefined }),
      body: body === undefined ? undefined : JSON.stringify(body),
      signal,
    };
    return await timedFetch(dmUrl(path), init, async (res): Promise<Answer | null> => {
      if (res.status < 200 || res.status > 299) return null;
      return { status: res.status, body: readBody ? await res.json() : null };
    });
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

export async function fetchThreads(signal?: AbortSignal): Promise<DmThread[] | null> {
  const a = await request('GET', '/api/dm/threads', { signal });
  const list = a && field(a.body, 'threads');
  if (!Array.isArray(list)) return null;
  return list.filter(isObject).map(normaliseThread);
}

export type NewThread = { peerUid: string } | { memberUids: string[]; title?: string };

export async function createThread(wanted: NewThread): Promise<string | null> {
  const body =
    'peerUid' in wanted ? { peerUid: wanted.peerUid } : { memberUids: wanted.memberUids, ...(wanted.title ? { title: wanted.title } : {}) };
  const a = await request('POST', '/api/dm/threads', { body });
  const id = a && field(a.body, 'id');
  return typeof id === 'string' || typeof id === 'number' ? String(id) : null;
}

export async function renameThread(threadId: string, title: string): Promise<boolean> {
  return (await request('PATCH', '/api/dm/threads', { body: { threadId, title }, readBody: false })) !== null;
}

export interface MessagePage {
  messages: DmMessage[];
  reads: DmReadMark[];
}

export async function fetchMessages(threadId: string, after?: string | null, signal?: AbortSignal): Promise<MessagePage | null> {
  let path = '/api/dm/messages?thread=' + q(threadId);
  if (after) path += '&after=' + q(after);
  const a = await request('GET', path, { signal });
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
  const a = await request('POST', '/api/dm/messages', { body: { threadId, body } });
  const id = a && field(a.body, 'id');
  if (typeof id !== 'string' && typeof id !== 'number') return null;
  const at = field(a!.body, 'at');
  return typeof at === 'string' ? { id: String(id), at } : { id: String(id) };
}

export async function deleteMessage(id: string): Promise<boolean> {
  return (await request('DELETE', '/api/dm/messages?id=' + q(id), { readBody: false })) !== null;
}

export async function fetchMembers(threadId: string): Promise<DmMember[] | null> {
  const a = await request('GET', '/api/dm/threads/members?thread=' + q(threadId));
  const list = a && field(a.body, 'members');
  if (!Array.isArray(list)) return null;
  return list.filter(isObject).map((m) => ({ ...(m as unknown as DmMember), uid: String(m.uid ?? '') }));
}

export async function inviteMembers(threadId: string, memberUids: string[]): Promise<boolean> {
  return (await request('POST', '/api/dm/threads/invite', { body: { threadId, memberUids }, readBody: false })) !== null;
}

export async function leaveThread(threadId: string): Promise<boolean> {
  return (await request('POST', '/api/dm/threads/leave', { body: { threadId }, readBody: false })) !== null;
}

export async function fetchBlockList(signal?: AbortSignal): Promise<string[] | null> {
  const a = await request('GET', '/api/dm/block', { signal });
  if (!a) return null;
  const list = field(a.body, 'blocked');
  return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : [];
}

export async function setBlocked(peerUid: string, blocked: boolean): Promise<boolean> {
  return (await request('POST', '/api/dm/block', { body: { peerUid, blocked }, readBody: false })) !== null;
}

export type ReportTarget = { messageId: string } | { peerUid: string };
export type ReportResult = { ok: true; targetUid?: string } | { ok: false; rateLimited?: boolean };

export async function submitReport(target: ReportTarget, reason: string, detail: string): Promise<ReportResult> {
  const path = '/api/dm/report';
  try {
    const init = { method: 'POST', headers: serviceHeaders(path, { json: true }), body: JSON.stringify({ ...target, reason, detail }) };
    return await timedFetch(dmUrl(path), init, async (res): Promise<ReportResult> => {
      if (res.status === 429) return { ok: false, rateLimited: true };
      if (res.status < 200 || res.status > 299) return { ok: false };
      const t = field(await res.json(), 'targetUid');
      return typeof t === 'string' ? { ok: true, targetUid: t } : { ok: true };
    });
  } catch {
    return { ok: false };
  }
}

export async function getUnreadCount(): Promise<number> {
  if (!sessionJwt() || !sessionWorkspaceId()) return 0;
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
  try {
    return (await timedDownload(url, { headers: serviceHeaders(url) })).body;
  } catch {
    return null;
  }
}

/** POST of a multipart form; the form sets its own Content-Type. */
export async function postForm(path: string, form: FormData): Promise<unknown | null> {
  try {
    const init = { method: 'POST', headers: serviceHeaders(path), body: form };
    return await timedUpload(dmUrl(path), init, (res): Promise<unknown> | null =>
      res.status < 200 || res.status > 299 ? null : res.json(),
    );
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
