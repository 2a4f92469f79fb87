// The recorder panel: the dialog in which the user names an in-person meeting,
// starts and stops the native recorder, watches the transcript grow and asks
// for the minutes afterwards.
//
//   configureRecorder({ getName });   // once, at load (meetingApi.ts)
//   openRecorderPanel();              // the sidebar's recorder button
//
// The recording belongs to the native side, not to the dialog: closing the
// dialog leaves it running, and the status poll (on the session's scope) goes
// on until the recorder reports that nothing runs. A sign-out stops the
// recording (the microphone is not left open for a user who left); a
// workspace switch does not. Every opening asks the recorder first: a running
// recording shows live, with its elapsed time and the stop button; otherwise
// the dialog starts idle. Each opening is a scope of its own under the
// workspace: the transcript refresh, the minutes poll and their requests end
// when the dialog closes, the workspace switches or the user signs out. The
// panel's texts are fixed Korean texts, the same in every language.

import { invokeCommand } from '../../core/bridge';
import { MutableDisposable, Scope, toDisposable } from '../../core/lifecycle';
import { holdKeyboard } from '../../core/modal';
import { sessionScope, workspaceScope } from '../../shell/scopes';
import { isOk, meetingFetch, meetingPath, readJsonObject, recorderJwt, recorderName } from './meetingApi';
import { formatElapsed, normaliseLines, renderTranscript } from './transcript';

export const STATUS_INTERVAL_MS = 1_000;
export const TRANSCRIPT_INTERVAL_MS = 5_000;
export const LAST_TRANSCRIPT_DELAY_MS = 4_000;
export const MINUTES_POLL_MS = 3_000;
export const MINUTES_ROUNDS = 40;
export const TITLE_MAX_LENGTH = 80;

export const REC_TEXT = {
  title: '대면 미팅 녹음',
  close: '닫기',
  desc: '마이크로 대화를 받아 적고, 끝나면 회의록으로 정리해 드려요. 소리는 저장하지 않고 글자만 남습니다. 녹음하기 전에 참석자에게 알려 주세요.',
  namePlaceholder: '미팅 이름',
  start: '녹음 시작',
  hint: '창을 닫아도 계속 녹음됩니다',
  stop: '녹음 끝내기',
  makeMinutes: '회의록 만들기',
  needsPlan: '녹음은 플랜이 있는 워크스페이스에서 쓸 수 있어요.',
  startFailed: '시작하지 못했어요.',
  noMicrophone: '마이크를 열 수 없어요. 시스템 설정에서 마이크 권한을 확인해 주세요.',
  minutesWorking: '회의록을 정리하고 있어요… (최대 2분)',
  minutesDone: '회의록이 페이지에 저장됐어요. 웹의 페이지에서 확인하세요.',
  minutesError: '회의록을 만들지 못했어요 — 잠시 후 다시 시도해 주세요.',
  minutesSlow: '정리가 오래 걸리고 있어요. 잠시 후 페이지에서 확인해 주세요.',
} as const;

// What rec_status answers, as far as the panel reads it.
type RecStatus = { running?: unknown; secs?: unknown };

// Kept across openings of the dialog.
let activeMeetingId: string | null = null;
let activeParticipantId: string | null = null;
// One status poll at a time; a newer one replaces (ends) the older.
const statusPoll = new MutableDisposable<Scope>();
// The open dialog; none while closed.
let panel: Scope | null = null;
// One recording's transcript refresh inside the open dialog.
const transcript = new MutableDisposable<Scope>();
// Set from the stop button on: a status answer of running false after it is
// the stop's own, not the recorder giving up.
let stopRequested = false;
// A start is on its way: what the opening's look at the recorder answers
// meanwhile is not about this recording.
let starting = false;

const byId = (id: string) => document.getElementById(id);

function setText(id: string, text: string): void {
  const el = byId(id);
  if (el) el.textContent = text;
}

function setShown(id: string, shown: boolean): void {
  const el = byId(id);
  if (el) el.hidden = !shown;
}

function nonEmptyString(x: unknown): string | null {
  return typeof x === 'string' && x ? x : null;
}

function stopStatusTimer(): void {
  statusPoll.clear();
}

function stopTranscriptTimer(): void {
  transcript.clear();
}

function dialog(): HTMLElement {
  const backdrop = document.createElement('div');
  backdrop.id = 'recpanel';
  backdrop.className = 'rec-backdrop show';
  backdrop.innerHTML = `<div class="rec-card" role="dialog" aria-label="${REC_TEXT.title}">
<div class="rec-head"><div class="rec-title">${REC_TEXT.title}</div><button class="rec-x" aria-label="${REC_TEXT.close}">×</button></div>
<div class="rec-desc">${REC_TEXT.desc}</div>
<div id="recidle"><input id="rectitle" class="rec-input" type="text" placeholder="${REC_TEXT.namePlaceholder}" maxlength="${TITLE_MAX_LENGTH}"><button id="recstart" class="rec-btn rec-primary">${REC_TEXT.start}</button></div>
<div id="recon" hidden><div class="rec-live"><span class="rec-dot"></span><span id="recelapsed">00:00</span><span class="rec-hint">${REC_TEXT.hint}</span><button id="recstop" class="rec-btn">${REC_TEXT.stop}</button></div></div>
<div id="recmsg" class="rec-msg"></div>
<div id="reclines" class="rec-lines" hidden></div>
<div id="recminutes" class="rec-msg"></div>
<div id="recdone" hidden><button id="recmk" class="rec-btn">${REC_TEXT.makeMinutes}</button></div>
</div>`.replace(/\n/g, '');
  return backdrop;
}

function closeRecorderPanel(): void {
  byId('recpanel')?.remove();
  stopTranscriptTimer();
  const open = panel;
  panel = null;
  open?.dispose();
}

/** The open dialog's scope, for tests that check what a closed one leaves. */
export function recorderPanelScope(): Scope | null {
  return panel;
}

export function openRecorderPanel(): void {
  closeRecorderPanel();
  const scope = workspaceScope().child();
  panel = scope;
  // A workspace switch or a sign-out takes the dialog with its workspace.
  scope.onDispose(() => {
    if (panel === scope) closeRecorderPanel();
  });
  const backdrop = dialog();
  document.body.append(backdrop);
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) closeRecorderPanel();
  });
  backdrop.querySelector('.rec-x')?.addEventListener('click', () => closeRecorderPanel());
  const keys = holdKeyboard(backdrop, { onEscape: closeRecorderPanel });
  scope.add(toDisposable(() => keys.release()));
  byId('recstart')?.addEventListener('click', () => void startRecording());
  byId('recstop')?.addEventListener('click', () => void stopRecording());
  byId('recmk')?.addEventListener('click', () => void makeMinutes());
  void showRunningRecording(scope);
}

// A recording that went on while the dialog was closed shows as it is.
async function showRunningRecording(scope: Scope): Promise<void> {
  let status: RecStatus;
  try {
    status = await invokeCommand<RecStatus>('rec_status');
  } catch {
    return;
  }
  // A start from this opening got there first, or the dialog is gone.
  if (scope.signal.aborted || status?.running !== true || starting || transcript.value) return;
  setText('recelapsed', formatElapsed(Number(status.secs)));
  stopRequested = false;
  goLive();
}

function goLive(): void {
  setShown('recidle', false);
  setShown('recon', true);
  setShown('reclines', true);
  // A timer left from an earlier recording would otherwise poll forever
  // with nobody holding its handle.
  stopStatusTimer();
  pollStatus();
  const view = panel?.child();
  transcript.value = view;
  if (view) {
    view.interval(() => void refreshTranscript(view), TRANSCRIPT_INTERVAL_MS);
    void refreshTranscript(view);
  }
}

/** Sign-out: the recording ends with the session, and so does its meeting. */
export function stopRecordingForSignOut(): void {
  stopStatusTimer();
  stopTranscriptTimer();
  stopRequested = true;
  // Stopping when nothing runs changes nothing.
  void invokeCommand('rec_stop').catch(() => {});
  void leaveMeeting();
  activeMeetingId = null;
  activeParticipantId = null;
}

async function createMeeting(title: string): Promise<string | null> {
  const res = await meetingFetch('/api/gw/meetings', { method: 'POST', body: JSON.stringify({ title }) });
  const answer = await readJsonObject(res);
  const id = nonEmptyString(answer.id);
  if (isOk(res) && id) return id;
  setText('recmsg', answer.error === 'no_token' ? REC_TEXT.needsPlan : REC_TEXT.startFailed);
  return null;
}

function pollStatus(): void {
  // An answer to an ended poll (an earlier recording's) neither shows nor
  // stops the poll of a newer one.
  const poll = sessionScope().child();
  statusPoll.value = poll;
  poll.interval(() => {
    invokeCommand<RecStatus>('rec_status').then(
      (s) => {
        if (poll.signal.aborted) return;
        setText('recelapsed', formatElapsed(Number(s?.secs)));
        if (s?.running === false) {
          stopStatusTimer();
          if (!stopRequested) void recorderEndedAlone();
        }
      },
      () => {},
    );
  }, STATUS_INTERVAL_MS);
}

async function startRecording(): Promise<void> {
  const input = byId('rectitle') as HTMLInputElement | null;
  const title = (input?.value ?? '').trim();
  if (!title) return;
  setText('recmsg', '');
  starting = true;
  try {
    const meetingId = await createMeeting(title);
    if (!meetingId) return;
    const join = await meetingFetch(meetingPath(meetingId), { method: 'POST', body: JSON.stringify({ action: 'join' }) });
    const joined = await readJsonObject(join);
    activeMeetingId = meetingId;
    activeParticipantId = nonEmptyString(joined.participantId);
    const displayName = joined.displayName;
    await invokeCommand('rec_start', {
      jwt: recorderJwt(),
      meetingId,
      participantId: activeParticipantId ?? '',
      speaker: displayName === undefined || displayName === null ? recorderName() : String(displayName),
    });
    stopRequested = false;
    goLive();
  } catch {
    setText('recmsg', REC_TEXT.noMicrophone);
  } finally {
    starting = false;
  }
}

async function leaveMeeting(): Promise<void> {
  const meetingId = activeMeetingId;
  const participantId = activeParticipantId;
  // Both go with the session of the start, even when it ends meanwhile.
  const jwt = recorderJwt();
  if (meetingId && participantId) {
    for (const body of [{ action: 'leave', participantId }, { action: 'end' }]) {
      await meetingFetch(meetingPath(meetingId), { method: 'POST', body: JSON.stringify(body) }, jwt).catch(() => {});
    }
  }
}

// The recorder thread gave up at once (no input device, the audio server
// refused): nothing is being recorded, so the dialog must not look live.
async function recorderEndedAlone(): Promise<void> {
  stopTranscriptTimer();
  setShown('recon', false);
  setShown('reclines', false);
  setShown('recidle', true);
  setText('recmsg', REC_TEXT.noMicrophone);
  await leaveMeeting();
  activeMeetingId = null;
  activeParticipantId = null;
}

async function stopRecording(): Promise<void> {
  stopRequested = true;
  await invokeCommand('rec_stop').catch(() => {});
  stopStatusTimer();
  await leaveMeeting();
  setShown('recon', false);
  setShown('recdone', true);
  // The last chunk is uploaded after the stop; one more look picks it up.
  const view = transcript.value;
  view?.timeout(() => void refreshTranscript(view), LAST_TRANSCRIPT_DELAY_MS);
}

async function refreshTranscript(view: Scope): Promise<void> {
  const meetingId = activeMeetingId;
  if (!meetingId) return;
  let lines;
  try {
    const res = await meetingFetch(meetingPath(meetingId, '/transcript?lang=ko'), { signal: view.signal });
    if (!isOk(res)) return;
    lines = normaliseLines((await res.json())?.lines);
  } catch {
    return;
  }
  // The dialog closed or another recording began meanwhile.
  if (view.signal.aborted) return;
  const box = byId('reclines');
  if (box) renderTranscript(box, lines);
}

// Resolves after `ms`, or at once when `scope` ends.
function wait(scope: Scope, ms: number): Promise<void> {
  return new Promise<void>((resolve) => {
    if (scope.disposed) return resolve();
    const done = () => {
      scope.signal.removeEventListener('abort', done);
      timer.dispose();
      resolve();
    };
    const timer = scope.timeout(done, ms);
    scope.signal.addEventListener('abort', done);
  });
}

async function minutesStatus(meetingId: string, signal: AbortSignal): Promise<unknown> {
  try {
    const res = await meetingFetch(meetingPath(meetingId, '/minutes'), { signal });
    return isOk(res) ? (await readJsonObject(res)).status : undefined;
  } catch {
    return undefined;
  }
}

async function makeMinutes(): Promise<void> {
  const meetingId = activeMeetingId;
  const view = panel;
  if (!meetingId || !view) return;
  setText('recminutes', REC_TEXT.minutesWorking);
  await meetingFetch(meetingPath(meetingId, '/minutes'), { method: 'POST' }).catch(() => {});
  for (let round = 0; round < MINUTES_ROUNDS; round++) {
    await wait(view, MINUTES_POLL_MS);
    if (view.signal.aborted) return;
    const status = await minutesStatus(meetingId, view.signal);
    if (view.signal.aborted) return;
    if (status === 'DONE') return setText('recminutes', REC_TEXT.minutesDone);
    if (status === 'ERROR') return setText('recminutes', REC_TEXT.minutesError);
  }
  setText('recminutes', REC_TEXT.minutesSlow);
}
