// The page's owners, nested: the page (its whole life), the session (sign-in
// to sign-out) and the workspace (replaced on every switch). Whatever belongs
// to a session or a workspace starts on its scope, so ending it stops the
// timers, listeners and sockets under it and aborts its signal; an answer that
// arrives later asks that signal whether it still counts.
//
//   const ws = workspaceScope();
//   ws.interval(poll, 30_000);
//   const answer = await ask();  if (ws.signal.aborted) return;
//   onWorkspaceEnd(() => myView.reset());    // a view forgets its state

import { Emitter, Scope, type IDisposable } from '../core/lifecycle';

export const pageScope = new Scope();
let session = pageScope.child();
let workspace = session.child();

// Views keep data of their own (no timers: those sit on the scopes); each
// says how to forget it when a workspace or a session ends.
const workspaceEnded = new Emitter();
const sessionEnded = new Emitter();

// A scope disposed on its own (the start-up giving up on a stored session,
// the first step of a sign-out) is followed by a fresh one on the next ask.
export function sessionScope(): Scope {
  if (session.disposed) session = pageScope.child();
  return session;
}
export function workspaceScope(): Scope {
  if (workspace.disposed) workspace = sessionScope().child();
  return workspace;
}

/** `fn` runs after each end of a workspace: a switch and a sign-out. */
export function onWorkspaceEnd(fn: () => void): IDisposable {
  return workspaceEnded.event(fn);
}
/** `fn` runs after each sign-out, after the workspace's ends. */
export function onSessionEnd(fn: () => void): IDisposable {
  return sessionEnded.event(fn);
}

/** How many follow the ends of workspaces and sessions (for tests that check
 *  an install left none behind). */
export function endListenerCounts(): { workspace: number; session: number } {
  return { workspace: workspaceEnded.listenerCount, session: sessionEnded.listenerCount };
}

/** A workspace switch: everything of the old workspace stops, its views
 *  forget their data, and a fresh workspace scope is returned. */
export function endWorkspaceScope(): Scope {
  workspace.dispose();
  workspace = sessionScope().child();
  workspaceEnded.fire();
  return workspace;
}

/** Sign-out: the session's scope and its workspace end, the views forget
 *  their workspace and session data, and fresh scopes take their place. */
export function endSessionScope(): Scope {
  session.dispose();
  session = pageScope.child();
  workspace = session.child();
  workspaceEnded.fire();
  sessionEnded.fire();
  return session;
}
