// The area's owners. The panel's scope lives from the panel's opening to its
// closing, under the workspace's (so a switch or a sign-out ends it too). The
// conversation's lives under the panel's from one thread's opening to the
// next, to leaving the group or to the close; an opened panel showing no
// thread has one as well, so opening a thread ends what was asked before it.
// The timers, the visibility listener and the reads in flight start on these
// scopes, and an answer asks the signal of the scope it was asked in whether
// it still counts.
//
//   const panel = beginPanelScope();    panel.interval(refresh, 45_000);
//   const thread = beginThreadScope();  thread.interval(poll, 12_000);
//   const read = listReads.start(threadScope());
//   const answer = await fetchThreads(read.signal);  if (read.signal.aborted) return;
//   endPanelScope();                    // both stop

import { MutableDisposable, Scope } from '../core/lifecycle';
import { workspaceScope } from '../shell/scopes';

const panel = new MutableDisposable<Scope>();
const thread = new MutableDisposable<Scope>();

// What is asked while the panel is closed is asked in a scope that has ended.
const closed = new Scope();
closed.dispose();

/** The panel opens: whatever the previous opening started stops. */
export function beginPanelScope(): Scope {
  const s = workspaceScope().child();
  panel.value = s;
  thread.value = s.child();
  return s;
}

export function endPanelScope(): void {
  thread.clear();
  panel.clear();
}

/** Another conversation is shown: the previous one's poll and reads stop. */
export function beginThreadScope(): Scope {
  const s = (panel.value ?? closed).child();
  thread.value = s;
  return s;
}

export function panelScope(): Scope {
  return panel.value ?? closed;
}

export function threadScope(): Scope {
  return thread.value ?? closed;
}

/** One read of a kind at a time: starting one ends the one before it, whose
 *  answer then no longer counts. The caller disposes its read once done. */
export class LatestRead {
  private readonly slot = new MutableDisposable<Scope>();

  start(parent: Scope): Scope {
    const s = parent.child();
    this.slot.value = s;
    return s;
  }
}
