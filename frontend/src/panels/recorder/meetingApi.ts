// The recorder panel's road to the service's meeting API. The token and the
// workspace come from the page's session access (core/serviceAccess.ts); the
// speaker's name is the recorder's own getter.
//
//   configureRecorder({ getName: () => page.user.name });
//   const answer = await meetingFetch('/api/gw/meetings', { method: 'POST', body: JSON.stringify({ title }) }, jsonAnswer);
//   if (isOk(answer)) use(answer.body);   // {} when the answer is not a JSON object
//
// Every call carries the bearer token and declares JSON (GETs and body-less
// POSTs included: the meeting API expects both headers on each request), and
// names the workspace in the query key `ws`.

import { isSuccess, sessionJwt, sessionWorkspaceId, timedFetch, type AnswerReader } from '../../core/serviceAccess';
import { serviceOrigin } from '../../shell/origins';

export interface RecorderConfig {
  getName: () => string;
}

let recorderConfig: RecorderConfig | null = null;

export function configureRecorder(c: RecorderConfig): void {
  recorderConfig = c;
}

export function recorderJwt(): string {
  return sessionJwt();
}

export function recorderOrgId(): string {
  return sessionWorkspaceId();
}

/** The user's name for the transcript; "참석자" (attendee) when nothing is known. */
export function recorderName(): string {
  return recorderConfig?.getName() || '참석자';
}

/** The address of a meeting API path, with the workspace as `ws`. */
export function meetingUrl(path: string, workspaceId = recorderOrgId()): string {
  return serviceOrigin() + path + (path.includes('?') ? '&' : '?') + 'ws=' + encodeURIComponent(workspaceId);
}

/** One request to the meeting API, its answer taken by `read`; rejects when
 *  the service was not reached or its answer, to the end of its body, was not
 *  in within the page's time limit.
 *  A recording's requests name the token and workspace it was started with. */
export function meetingFetch<T>(
  path: string,
  options: RequestInit,
  read: AnswerReader<T>,
  jwt = recorderJwt(),
  workspaceId = recorderOrgId(),
): Promise<T> {
  const headers = new Headers(options.headers);
  headers.set('Authorization', 'Bearer ' + jwt);
  headers.set('Content-Type', 'application/json');
  return timedFetch(meetingUrl(path, workspaceId), { ...options, headers }, read);
}

/** A meeting id as a path segment. */
export function meetingPath(id: string, rest = ''): string {
  return '/api/gw/meetings/' + encodeURIComponent(id) + rest;
}

/** The answer's JSON object; {} for anything unreadable or not an object. */
export async function readJsonObject(res: Response): Promise<Record<string, unknown>> {
  try {
    const v: unknown = await res.json();
    return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** An answer's status and its JSON object ({} when it holds none). */
export interface MeetingAnswer {
  status: number;
  body: Record<string, unknown>;
}

export async function jsonAnswer(res: Response): Promise<MeetingAnswer> {
  return { status: res.status, body: await readJsonObject(res) };
}

/** Only the status counts. */
export function statusOnly(res: Response): { status: number } {
  return { status: res.status };
}

export function isOk(res: { status: number }): boolean {
  return isSuccess(res.status);
}
