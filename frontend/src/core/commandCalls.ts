// The shared part of the page's wrappers around native commands: each call
// gets the session token and the active workspace id (configured once, in
// core/serviceAccess.ts) and that access's time limit, and a rejection becomes
// a value, logged without the workspace id that a request's address carries.

import { serviceCommand, sessionJwt, sessionWorkspaceId } from './serviceAccess';

export type Obj = Record<string, unknown>;

/** ok false carries the rejection text, or the service's `error` (possibly absent). */
export interface CommandOutcome {
  ok: boolean;
  error?: string;
}

// The console tag the organisation and connector wrappers have always logged under.
const TAG = '[deptApi] ';
export const errorText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
// The HTTP client's error texts name the request's address, whose query
// carries the workspace id: the console gets the address without it.
export const withoutQuery = (text: string) => text.replace(/\?[^\s)]*/g, '?…');
export const warn = (what: string, e: unknown) => console.warn(TAG + what, withoutQuery(errorText(e)));
export const isObj = (x: unknown): x is Obj => typeof x === 'object' && x !== null;
export const asObj = (x: unknown): Obj => (isObj(x) ? x : {});
/** The text of a field, with null or a missing value replaced by the default first. */
export const str = (x: unknown, dflt = '') => String(x === undefined || x === null ? dflt : x);

export function session(): Obj {
  return { jwt: sessionJwt(), orgId: sessionWorkspaceId() };
}

export async function outcome(cmd: string, args: Obj, read: (answer: Obj) => CommandOutcome): Promise<CommandOutcome> {
  try {
    return read(asObj(await serviceCommand(cmd, { ...session(), ...args })));
  } catch (e) {
    return { ok: false, error: errorText(e) };
  }
}

/** A list field of the answer, mapped and filtered; null (and a warning) when the command failed. */
export async function list<T>(
  cmd: string,
  logName: string,
  field: string,
  map: (e: Obj) => T,
  keep: (t: T) => boolean,
): Promise<T[] | null> {
  try {
    const a = asObj(await serviceCommand(cmd, session()));
    const items = Array.isArray(a[field]) ? (a[field] as unknown[]) : [];
    return items.map((e) => map(asObj(e))).filter(keep);
  } catch (e) {
    warn(logName + ' 실패:', e);
    return null;
  }
}
