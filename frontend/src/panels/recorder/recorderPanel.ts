// The recorder panel: the dialog in which the user names an in-person meeting,
// starts and stops the native recorder, watches the transcript grow and asks
// for the minutes afterwards.
//
//   configureRecorder({ getName });   // once, at load (meetingApi.ts)
//   openRecorderPanel();              // the sidebar's recorder button
//
// The recording is not the dialog's: it is a recorder session
// (recorderSession.ts), which the dialog draws and sends the presses of its
// buttons to. Closing the dialog leaves the recording running; a sign-out
// ends it, a workspace switch does not. An opening shows a recording under
// way live (with its elapsed time and the stop button) once it runs, and
// otherwise starts idle; with no session under way it asks the recorder
// whether one of an earlier page life runs. Focus follows the part that is
// shown: the name field, the stop button, the minutes button. Each opening is
// a scope of its own under the workspace: the transcript refresh, the minutes
// poll and their requests end when the dialog closes, the workspace switches
// or the user signs out. The panel's texts are fixed Korean texts, the same in
// every language.

import { MutableDisposable, Scope, toDisposable } from '../../core/lifecycle';
import { focusVisibly, holdKeyboard } from '../../core/modal';
import { patch } from '../../core/patch';
import { workspaceScope } from '../../shell/scopes';
import { isOk, jsonAnswer, meetingPath, statusOnly } from './meetingApi';
import {
  adoptRunningRecording,
  currentRecorderSession,
  onRecorderChange,
  startRecorderSession,
  stopRecorderSession,
  type RecorderSession,
} from './recorderSession';
import { finishTranscript, formatElapsed, normaliseLines, renderTranscript } from './transcript';

export { STATUS_INTERVAL_MS } from './recorderSession';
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
  busy: '앞의 녹음이 아직 끝나지 않았어요. 잠시 후 다시 시작해 주세요.',
  minutesWorking: '회의록을 정리하고 있어요… (최대 2분)',
  minutesDone: '회의록이 페이지에 저장됐어요. 웹의 페이지에서 확인하세요.',
  minutesError: '회의록을 만들지 못했어요 — 잠시 후 다시 시도해 주세요.',
  minutesSlow: '정리가 오래 걸리고 있어요. 잠시 후 페이지에서 확인해 주세요.',
} as const;

type Mode = 'idle' | 'live' | 'done';

// The control that takes focus when its part is shown.
const FOCUS_OF: Record<Mode, string> = { idle: 'rectitle', live: 'recstop', done: 'recmk' };

// One opening of the dialog.
interface OpenPanel {
  scope: Scope;
  root: HTMLElement;
  // The session this opening shows: the one started from it, or one under
  // way when it opened or that it took over.
  followed: RecorderSession | null;
  // The followed session was shown live here (its stop, then, shows Done).
  sawLive: boolean;
  mode: Mode | null;
  // The transcript refresh of the followed session's meeting.
  transcript: MutableDisposable<Scope>;
  transcriptFor: RecorderSession | null;
  // The session under way that refused this opening's Start, until it ends.
  refusedBy: RecorderSession | null;
}

// The open dialog; none while closed.
let panel: OpenPanel | null = null;

const byId = (id: string) => document.getElementById(id);

function setText(id: string, text: string): void {
  const el = byId(id);
  if (el) el.textContent = text;
}

function setShown(id: string, shown: boolean): void {
  const el = byId(id);
  if (el) el.hidden = !shown;
}

function isShown(el: Element | null, root: HTMLElement): boolean {
  if (!el || !root.contains(el)) return false;
  for (let e = el as HTMLElement | null; e && e !== root; e = e.parentElement) if (e.hidden) return false;
  return true;
}

function dialog(): HTMLElement {
  const backdrop = document.createElement('div');
  backdrop.id = 'recpanel';
  backdrop.className = 'rec-backdrop show';
  patch(
    backdrop,
    `<div class="rec-card" role="dialog" aria-label="${REC_TEXT.title}">
<div class="rec-head"><div class="rec-title">${REC_TEXT.title}</div><button class="rec-x" aria-label="${REC_TEXT.close}">×</button></div>
<div class="rec-desc">${REC_TEXT.desc}</div>
<div id="recidle"><input id="rectitle" class="rec-input" type="text" placeholder="${REC_TEXT.namePlaceholder}" maxlength="${TITLE_MAX_LENGTH}"><button id="recstart" class="rec-btn rec-primary">${REC_TEXT.start}</button></div>
<div id="recon" hidden><div class="rec-live"><span class="rec-dot"></span><span id="recelapsed">00:00</span><span class="rec-hint">${REC_TEXT.hint}</span><button id="recstop" class="rec-btn">${REC_TEXT.stop}</button></div></div>
<div id="recmsg" class="rec-msg"></div>
<div id="reclines" class="rec-lines" hidden></div>
<div id="recminutes" class="rec-msg"></div>
<div id="recdone" hidden><button id="recmk" class="rec-btn">${REC_TEXT.makeMinutes}</button></div>
</div>`.replace(/\n/g, ''),
  );
  return backdrop;
}

function closeRecorderPanel(): void {
  const open = panel;
  panel = null;
  open?.root.remove();
  open?.scope.dispose();
}

/** The open dialog's scope, for tests that check what a closed one leaves. */
export function recorderPanelScope(): Scope | null {
  return panel?.scope ?? null;
}

function modeOf(view: OpenPanel): Mode {
  const s = view.followed;
  if (s?.phase === 'live') return 'live';
  if (s && view.sawLive) {
    // The stop's leave and end go out before Done shows.
    if (s.phase === 'stopping' && s.stoppedByUser) return 'live';
    if (s.phase === 'ended' && s.stoppedByUser) return 'done';
  }
  return 'idle';
}

// Draws the followed session; on a change of part, focus moves to the shown
// part's control unless it already rests on a control that is shown.
function draw(view: OpenPanel): void {
  const s = view.followed;
  const mode = modeOf(view);
  const before = view.mode;
  view.mode = mode;
  if (mode === 'live') view.sawLive = true;
  setShown('recidle', mode === 'idle');
  setShown('recon', mode === 'live');
  setShown('reclines', mode !== 'idle');
  setShown('recdone', mode === 'done');
  if (s) setText('recelapsed', formatElapsed(s.secs));
  if (!view.refusedBy?.active) view.refusedBy = null;
  setText('recmsg', s?.phase === 'ended' && s.failure ? REC_TEXT[s.failure] : view.refusedBy ? REC_TEXT.busy : '');
  followTranscript(view, mode, before);
  if (before !== null && before !== mode && !isShown(document.activeElement, view.root)) {
    const target = byId(FOCUS_OF[mode]);
    if (target) focusVisibly(target);
  }
}

function followTranscript(view: OpenPanel, mode: Mode, before: Mode | null): void {
  const s = view.followed;
  if (mode === 'idle' || !s) {
    view.transcript.clear();
    view.transcriptFor = null;
    return;
  }
  if (view.transcriptFor !== s) {
    const refresh = view.scope.child();
    view.transcript.value = refresh;
    view.transcriptFor = s;
    refresh.interval(() => void refreshTranscript(refresh, s), TRANSCRIPT_INTERVAL_MS);
    void refreshTranscript(refresh, s);
  }
  // The last chunk is uploaded after the stop; one more look picks it up.
  const refresh = view.transcript.value;
  if (mode === 'done' && before === 'live' && refresh) {
    const box = byId('reclines');
    if (box) finishTranscript(box);
    refresh.timeout(() => void refreshTranscript(refresh, s), LAST_TRANSCRIPT_DELAY_MS);
  }
}

export function openRecorderPanel(): void {
  closeRecorderPanel();
  const scope = workspaceScope().child();
  const root = dialog();
  const s = currentRecorderSession();
  const view: OpenPanel = {
    scope,
    root,
    followed: s?.active ? s : null,
    sawLive: false,
    mode: null,
    transcript: new MutableDisposable<Scope>(),
    transcriptFor: null,
    refusedBy: null,
  };
  panel = view;
  scope.add(view.transcript);
  // A workspace switch or a sign-out takes the dialog with its workspace.
  scope.onDispose(() => {
    if (panel === view) closeRecorderPanel();
  });
  document.body.append(root);
  draw(view);
  root.addEventListener('click', (e) => {
    if (e.target === root) closeRecorderPanel();
  });
  root.querySelector('.rec-x')?.addEventListener('click', () => closeRecorderPanel());
  const keys = holdKeyboard(root, { initial: '#' + FOCUS_OF[view.mode!], onEscape: closeRecorderPanel });
  scope.add(toDisposable(() => keys.release()));
  byId('recstart')?.addEventListener('click', () => startRecording(view));
  byId('recstop')?.addEventListener('click', () => stopRecorderSession());
  byId('recmk')?.addEventListener('click', () => void makeMinutes(view));
  scope.add(
    onRecorderChange((changed) => {
      // A recording this page took over shows as soon as it is found.
      if (changed !== view.followed && !(changed === currentRecorderSession() && changed.phase === 'live')) return;
      view.followed = changed;
      draw(view);
    }),
  );
  if (!view.followed) void adoptRunningRecording();
  else view.followed.lookNow();
}

function startRecording(view: OpenPanel): void {
  const input = byId('rectitle') as HTMLInputElement | null;
  const title = (input?.value ?? '').trim();
  if (!title) return;
  // One under way refuses a second start, and the panel says so until it ends.
  const s = startRecorderSession(title);
  if (panel !== view) return;
  if (!s) {
    view.refusedBy = currentRecorderSession();
    return draw(view);
  }
  view.refusedBy = null;
  view.followed = s;
  view.sawLive = false;
  draw(view);
}

async function refreshTranscript(refresh: Scope, s: RecorderSession): Promise<void> {
  const meetingId = s.meetingId;
  if (!meetingId) return;
  let lines;
  try {
    lines = await s.meetingFetch(meetingPath(meetingId, '/transcript?lang=ko'), { signal: refresh.signal }, async (res) =>
      isOk(res) ? normaliseLines(((await res.json()) as { lines?: unknown } | null)?.lines) : null,
    );
    if (!lines) return;
  } catch {
    return;
  }
  // The dialog closed or another recording began meanwhile.
  if (refresh.signal.aborted) return;
  const box = byId('reclines');
  if (box) renderTranscript(box, lines, panel?.mode === 'done');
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

async function minutesStatus(s: RecorderSession, meetingId: string, signal: AbortSignal): Promise<unknown> {
  try {
    const res = await s.meetingFetch(meetingPath(meetingId, '/minutes'), { signal }, jsonAnswer);
    return isOk(res) ? res.body.status : undefined;
  } catch {
    return undefined;
  }
}

async function makeMinutes(view: OpenPanel): Promise<void> {
  const s = view.followed;
  const meetingId = s?.meetingId;
  if (!s || !meetingId || view.mode !== 'done') return;
  const scope = view.scope;
  setText('recminutes', REC_TEXT.minutesWorking);
  await s.meetingFetch(meetingPath(meetingId, '/minutes'), { method: 'POST' }, statusOnly).catch(() => {});
  for (let round = 0; round < MINUTES_ROUNDS; round++) {
    await wait(scope, MINUTES_POLL_MS);
    if (scope.signal.aborted) return;
    const status = await minutesStatus(s, meetingId, scope.signal);
    if (scope.signal.aborted) return;
    if (status === 'DONE') return setText('recminutes', REC_TEXT.minutesDone);
    if (status === 'ERROR') return setText('recminutes', REC_TEXT.minutesError);
  }
  setText('recminutes', REC_TEXT.minutesSlow);
}
