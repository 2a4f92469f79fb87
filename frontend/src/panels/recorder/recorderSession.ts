// One recording, from the Start press to its end, as one state and the events
// that change it. The recorder panel draws from it and sends it the user's
// presses; the sign-out reaches it through the page's session end.
//
//   const s = startRecorderSession('주간 회의');   // null while another one is under way
//   onRecorderChange(() => draw(currentRecorderSession()));
//   stopRecorderSession();          // the stop button
//   endRecorderSessionForSignOut(); // from onSessionEnd
//   await s.meetingFetch(meetingPath(s.meetingId!, '/transcript?lang=ko'), {}, jsonAnswer);
//
//   idle → creating → joining → starting → live → stopping → ended
//                 (any of them ends when its step fails: ended with a failure)
//
// The session takes the token and the workspace when it is created and keeps
// them to its end: every request of its meeting goes with them, so a
// workspace switch or a sign-out in the middle (the page's own token and
// workspace change or empty) does not send a meeting's leave to one
// workspace and its end to another. A sign-out ends it in any phase: a step
// still on its way finishes, and the session then stops the recorder if it
// was started and leaves and ends the meeting, once. At most one session is
// under way at a time; a second start is refused until it has ended.

import { invokeCommand } from '../../core/bridge';
import { Emitter, MutableDisposable, Scope, type IDisposable } from '../../core/lifecycle';
import { sessionScope } from '../../shell/scopes';
import {
  isOk,
  jsonAnswer,
  meetingFetch,
  meetingPath,
  recorderJwt,
  recorderName,
  recorderOrgId,
  statusOnly,
  type MeetingAnswer,
} from './meetingApi';
import type { AnswerReader } from '../../core/serviceAccess';

export const STATUS_INTERVAL_MS = 1_000;

export type RecorderPhase = 'creating' | 'joining' | 'starting' | 'live' | 'stopping' | 'ended';

/** Why a session ended without the stop button. */
export type RecorderFailure = 'needsPlan' | 'startFailed' | 'noMicrophone';

// What rec_status answers, as far as the page reads it.
type RecStatus = { running?: unknown; secs?: unknown };

const changed = new Emitter<RecorderSession>();
let current: RecorderSession | null = null;

function nonEmptyString(x: unknown): string | null {
  return typeof x === 'string' && x ? x : null;
}

export class RecorderSession {
  phase: RecorderPhase = 'creating';
  meetingId: string | null = null;
  participantId: string | null = null;
  secs = 0;
  failure: RecorderFailure | null = null;
  /** Ended by the stop button (the panel shows Done), not by a failure or a sign-out. */
  stoppedByUser = false;
  readonly jwt = recorderJwt();
  readonly workspaceId = recorderOrgId();
  // The status poll; it ends with the sign-in session at the latest.
  private readonly scope: Scope = sessionScope().child();
  private readonly poll = new MutableDisposable<IDisposable>();
  private signedOut = false;
  // rec_start was accepted and no rec_stop has been sent since.
  private recorderOn = false;
  private left = false;

  /** One request of this session's meeting API, with its own token and workspace. */
  meetingFetch<T>(path: string, options: RequestInit, read: AnswerReader<T>): Promise<T> {
    return meetingFetch(path, options, read, this.jwt, this.workspaceId);
  }

  /** Under way: from the start press until it has ended. */
  get active(): boolean {
    return this.phase !== 'ended';
  }

  private set(phase: RecorderPhase): void {
    this.phase = phase;
    changed.fire(this);
  }

  async begin(title: string): Promise<void> {
    let res: MeetingAnswer;
    try {
      res = await this.meetingFetch('/api/gw/meetings', { method: 'POST', body: JSON.stringify({ title }) }, jsonAnswer);
    } catch {
      return this.fail('noMicrophone');
    }
    const answer = res.body;
    const id = nonEmptyString(answer.id);
    if (!isOk(res) || !id) return this.fail(answer.error === 'no_token' ? 'needsPlan' : 'startFailed');
    this.meetingId = id;
    if (this.signedOut) return this.finish();
    this.set('joining');
    let joined: Record<string, unknown>;
    try {
      joined = (await this.meetingFetch(meetingPath(id), { method: 'POST', body: JSON.stringify({ action: 'join' }) }, jsonAnswer)).body;
    } catch {
      return this.fail('noMicrophone');
    }
    this.participantId = nonEmptyString(joined.participantId);
    if (this.signedOut) return this.finish();
    this.set('starting');
    const displayName = joined.displayName;
    try {
      await invokeCommand('rec_start', {
        jwt: this.jwt,
        meetingId: id,
        participantId: this.participantId ?? '',
        speaker: displayName === undefined || displayName === null ? recorderName() : String(displayName),
      });
    } catch {
      // A meeting already created or joined is left open.
      return this.fail('noMicrophone');
    }
    this.recorderOn = true;
    // A start that answers after the sign-out is stopped at once.
    if (this.signedOut) return this.finish();
    this.goLive();
  }

  /** A recording that runs without this page having started it (the page was
   *  reloaded meanwhile): live, with no meeting of its own. */
  adopt(secs: number): void {
    this.recorderOn = true;
    this.secs = secs;
    this.goLive();
  }

  private goLive(): void {
    this.set('live');
    this.poll.value = this.scope.interval(() => void this.lookAtRecorder(), STATUS_INTERVAL_MS);
  }

  /** A look at the recorder now, not at the next second (a dialog opened on it). */
  lookNow(): void {
    if (this.phase === 'live') void this.lookAtRecorder();
  }

  private async lookAtRecorder(): Promise<void> {
    let s: RecStatus;
    try {
      s = await invokeCommand<RecStatus>('rec_status');
    } catch {
      return;
    }
    // An answer asked before the stop or the sign-out is not this recording's news.
    if (this.phase !== 'live' || this.scope.disposed) return;
    this.secs = Number(s?.secs) || 0;
    if (s?.running === false) {
      // The recorder thread gave up (no input device, the audio server
      // refused): nothing is being recorded.
      this.recorderOn = false;
      this.failure = 'noMicrophone';
      return this.finish();
    }
    changed.fire(this);
  }

  stop(): void {
    if (this.phase !== 'live') return;
    this.stoppedByUser = true;
    void this.finish();
  }

  signOut(): void {
    if (this.signedOut) return;
    this.signedOut = true;
    this.scope.dispose();
    // A step on its way finishes first and then ends the session.
    if (this.phase === 'live') void this.finish();
  }

  private fail(failure: RecorderFailure): void {
    this.failure = failure;
    this.poll.clear();
    this.set('ended');
  }

  // Stops the recorder if this session started it, then leaves and ends the
  // meeting once; every step's failure is ignored. A leave or end the service
  // never answers is given up at the page's request time limit, so the
  // session always ends and the next Start can record.
  private async finish(): Promise<void> {
    this.poll.clear();
    this.set('stopping');
    if (this.recorderOn) {
      this.recorderOn = false;
      await invokeCommand('rec_stop').catch(() => {});
    }
    const meetingId = this.meetingId;
    const participantId = this.participantId;
    if (meetingId && participantId && !this.left) {
      this.left = true;
      for (const body of [{ action: 'leave', participantId }, { action: 'end' }]) {
        await this.meetingFetch(meetingPath(meetingId), { method: 'POST', body: JSON.stringify(body) }, statusOnly).catch(() => {});
      }
    }
    this.set('ended');
  }
}

/** The session under way, else the last one; null before the first. */
export function currentRecorderSession(): RecorderSession | null {
  return current;
}

/** `fn` runs after every change of a session's phase or elapsed time. */
export function onRecorderChange(fn: (s: RecorderSession) => void): IDisposable {
  return changed.event(fn);
}

/** A new session for the meeting `title`; null (nothing happens) while one is under way. */
export function startRecorderSession(title: string): RecorderSession | null {
  if (current?.active) return null;
  const s = new RecorderSession();
  current = s;
  changed.fire(s);
  void s.begin(title);
  return s;
}

export function stopRecorderSession(): void {
  current?.stop();
}

/** Asks the recorder whether a recording runs that no session of this page
 *  knows (one of an earlier page life) and takes it over if so. */
export async function adoptRunningRecording(): Promise<void> {
  const before = current;
  if (before?.active) return;
  // The sign-in that asks; an answer after its sign-out is not its news.
  const asker = sessionScope();
  let status: RecStatus;
  try {
    status = await invokeCommand<RecStatus>('rec_status');
  } catch {
    return;
  }
  // A start from the panel got there first.
  if (asker.disposed || current !== before || status?.running !== true) return;
  const s = new RecorderSession();
  current = s;
  s.adopt(Number(status.secs) || 0);
}

/** Sign-out: the recording ends with the session, and so does its meeting. */
export function endRecorderSessionForSignOut(): void {
  if (current) return current.signOut();
  // Nothing was started in this page life: stop whatever an earlier one (the
  // page was reloaded) may have left running.
  void invokeCommand('rec_stop').catch(() => {});
}
