// The form state of the activation dialog as a chat with the connector agent:
// the agent asks for one required value at a time, free questions (with
// files) go to it, a secret is typed into a masked input, shown as dots and
// never enters the conversation sent to the agent; the last value starts the
// activation. The worker's progress texts of a running agent turn show under
// the typing indicator.
//
//   askNextField(d);                 // once the form is ready (after the scan)
//   reportSetupProgress('…');        // from the socket's connector_setup_progress
//   stopChat(d);                     // the dialog closes
//
// Each dialog's chat is a scope under the workspace: its reveal and waiting
// timers and the time-outs of its agent requests end when the dialog closes
// (a workspace switch and a sign-out close it).

import { invokeCommand } from '../core/bridge';
import { translate } from '../core/i18n';
import type { Scope } from '../core/lifecycle';
import { keyName } from '../core/keys';
import { escapeHtml } from '../core/text';
import { uploadToWorker } from '../conversations/attachments';
import { workspaceScope } from '../shell/scopes';
import { setupChat, isSuccess, type ConnectorField, type ConnectorReply } from './connectorApi';
import { blank, fieldRole, isExemptField, messageLine, type ChatTurn, type DialogState } from './dialogState';
import { fillText, localizedHint, translateFieldLabel, translatePlaceholder } from './texts';

export const FIELD_TIMEOUT_MS = 330_000;
export const FILES_TIMEOUT_MS = 90_000;
export const REVEAL_STEP_MS = 18;
export const WAIT_STEP_MS = 22;
export const WAIT_HOLD_MS = 1_400;
export const MAX_ATTACHMENTS = 8;
export const MAX_ATTACHMENT_BYTES = 20_971_520;
export const SECRET_DOTS = '●●●●●●';
export const FILES_ONLY_CONTENT = '첨부한 파일을 확인해 주세요.';

const esc = escapeHtml;

// ---- what the agent is told ---------------------------------------------

export const connectorAgentInstructions =
  '너는 ORNAVE 커넥터 에이전트다. 이 대화에서 사용자가 알려 준 값은 시스템이 자동으로 이어받아 봉인 전달, 연결 테스트, 데이터베이스 목록 조회까지 진행하므로, 할 수 없다고 말하지 말고 사용자가 값을 입력하면 바로 연결하겠다고 제안하라. ' +
  '비밀번호 같은 비밀 값은 전용 마스킹 입력 차례에서만 받으므로 자유 대화에서 비밀번호를 묻지 마라(서버 주소나 계정 같은 비밀이 아닌 값은 대화로 받아도 된다). ' +
  '접속 정보 값을 절대 지어내거나 추측하지 마라. 답변에 "[보안상 숨김]" 같은 자리 표시를 쓰지 마라.';

function scanLine(d: DialogState): string {
  if (!d.discovery) return '런처 스캔 미수행';
  if (d.discovery.found > 0) return '방금 이 PC를 스캔해 확인한 것: ' + d.discovery.evidence.slice(0, 4).join(' / ');
  return '방금 이 PC를 스캔했다(설치된 소프트웨어의 레지스트리 흔적과 로컬 데이터베이스 포트 1433, 1521, 3306, 5432). 설치된 시스템은 찾지 못했다.';
}

export function fieldInstructions(d: DialogState, field: ConnectorField): string {
  const label = translateFieldLabel(field.label, d.locale);
  const placeholder = translatePlaceholder(field.placeholder ?? '', d.locale);
  const pending = askOrder(d)
    .filter((f) => blank(d.values[f.name]))
    .map((f) => translateFieldLabel(f.label, d.locale));
  return [
    '너는 ORNAVE 커넥터 에이전트다. 이 채팅에 입력된 값(서버 주소, 계정, 비밀번호)은 봉인되어 전달되고 연결 테스트와 데이터베이스 목록 조회가 자동으로 진행되며, 비밀번호는 에이전트에게 전달되지 않는다. 할 수 없다고 말하지 말고 연결을 제안하라.',
    scanLine(d),
    '아직 받아야 할 값(순서대로): ' + pending.join(', '),
    `사용자에게 "${label}" 값을 이 채팅 입력창에 입력해 달라고 너의 말로 한두 문장으로 요청하라.` +
      (placeholder ? ` 예시로 "${placeholder}"를 언급해도 된다.` : ''),
    field.secret
      ? '입력은 가려지고(●●●) 이 기기에서 봉인되어 런처로만 전달된다고 한 줄로 안심시켜라. 값을 절대 추측하거나 생성하지 마라.'
      : '값을 절대 추측하거나 대신 정하지 마라.',
    '인사와 자기소개는 하지 마라. 첫 질문이라면 먼저 이 PC에서 방금 찾은 것을 능동적으로 한 줄로 말한 뒤 값을 물어라. 찾은 것이 없다면 대신 서버 주소만 있으면 연결할 수 있다고 능동적으로 말하라.',
  ].join('\n');
}

// ---- which field comes next -----------------------------------------------

const userLike = (f: ConnectorField) => fieldRole(f.name) === 'user';

export function askOrder(d: DialogState): ConnectorField[] {
  const fields = (d.entry.fields ?? []).filter(
    (f) => !isExemptField(f) && !(!f.secret && d.autoFilled.has(f.name) && !blank(d.values[f.name])),
  );
  const plain = fields.filter((f) => !f.secret && !userLike(f));
  const late = fields.filter((f) => f.secret || userLike(f));
  return [...plain, ...late].filter((f) => f.required);
}

export function nextFieldToAsk(d: DialogState): ConnectorField | null {
  if (d.state !== 'form' || d.discovery?.busy) return null;
  return askOrder(d).find((f) => blank(d.values[f.name])) ?? null;
}

export function helpUrlOf(d: DialogState): string {
  for (const f of d.entry.fields ?? []) if (f.helpUrl && f.helpUrl.trim()) return f.helpUrl.trim();
  return '';
}

const delegationOffered = (d: DialogState) => !d.opts.activationRequestId && !!d.opts.onDelegate;

// ---- requests -------------------------------------------------------------

export function setupRequest(
  d: DialogState,
  instr: string,
  opts: { freeQuestion?: boolean; attachments?: { key: string; name: string; mediaType: string; size: number }[] } = {},
): Record<string, unknown> {
  const body: Record<string, unknown> = { connectorId: d.entry.key };
  if (d.deviceId) body.deviceId = d.deviceId;
  body.messages = d.chat.messages.map((m) => ({
    role: m.role === 'agent' ? 'assistant' : 'user',
    content: opts.freeQuestion && m.role === 'user' && !m.text && m.atts?.length ? FILES_ONLY_CONTENT : m.text,
  }));
  body.instr = instr;
  body.evidence = d.discovery ? [...d.discovery.evidence] : [];
  const help = helpUrlOf(d);
  if (help) body.helpUrl = help;
  if (d.opts.activationRequestId) body.activationRequestId = d.opts.activationRequestId;
  if (opts.attachments?.length) body.attachments = opts.attachments;
  return body;
}

// The dialog whose agent requests are running, and how many run.
let receiver: DialogState | null = null;
let running = 0;

const chats = new WeakMap<DialogState, Scope>();

/** The chat's scope; undefined before its first timer or request. */
export function chatScope(d: DialogState): Scope | undefined {
  return chats.get(d);
}

// Closed, or its chat's scope ended with the workspace or the session: a
// late answer changes nothing and no timer starts.
const ended = (d: DialogState) => d.closed || chats.get(d)?.disposed === true;

function ownChat(d: DialogState): Scope {
  let s = chats.get(d);
  if (!s) {
    s = workspaceScope().child();
    chats.set(d, s);
  }
  return s;
}

/** The worker's progress text of the running agent turn; ignored when nobody waits. */
export function reportSetupProgress(text: string): void {
  const d = receiver;
  if (!d || ended(d) || !text) return;
  d.chat.progressText = text;
  const label = document.querySelector('.ca-wave-label');
  if (label) label.textContent = text;
}

export async function setupChatWithTimeout(d: DialogState, body: Record<string, unknown>, ms: number): Promise<ConnectorReply> {
  if (receiver !== d) running = 0;
  receiver = d;
  running++;
  d.chat.progressText = null;
  // A closed dialog waits no longer: its requests end as if timed out.
  const chat = ended(d) ? null : ownChat(d);
  let stop = () => {};
  const timeout = new Promise<ConnectorReply>((resolve) => {
    const timedOut = () => resolve({ status: 0, body: {} });
    if (!chat || chat.disposed) return timedOut();
    const timer = chat.timeout(timedOut, ms);
    chat.signal.addEventListener('abort', timedOut);
    stop = () => {
      timer.dispose();
      chat.signal.removeEventListener('abort', timedOut);
    };
  });
  try {
    return await Promise.race([setupChat(body), timeout]);
  } finally {
    stop();
    if (receiver === d && --running === 0) {
      receiver = null;
      d.chat.progressText = null;
    }
  }
}

type Action = { type: string; url?: string };

function validActions(v: unknown): Action[] {
  if (!Array.isArray(v)) return [];
  const out: Action[] = [];
  for (const a of v) {
    if (typeof a !== 'object' || a === null || typeof (a as Record<string, unknown>).type !== 'string') continue;
    const r = a as Record<string, unknown>;
    out.push(typeof r.url === 'string' ? { type: r.type as string, url: r.url } : { type: r.type as string });
  }
  return out;
}

const replyOf = (r: ConnectorReply) =>
  isSuccess(r.status) && typeof r.body.reply === 'string' && r.body.reply.trim() ? r.body.reply.trim() : '';

// ---- the conversation -------------------------------------------------------

export function askNextField(d: DialogState): void {
  const field = nextFieldToAsk(d);
  if (!field) return;
  const asked = d.entry.key + ':' + field.name;
  if (asked === d.chat.lastAsked) return;
  d.chat.lastAsked = asked;
  void askFieldViaAgent(d, field);
}

async function askFieldViaAgent(d: DialogState, field: ConnectorField): Promise<void> {
  const label = translateFieldLabel(field.label, d.locale);
  const placeholder = translatePlaceholder(field.placeholder ?? '', d.locale);
  const secretActions: Action[] = [{ type: 'delegate' }, { type: 'help' }];
  const fixed: ChatTurn = field.secret
    ? { role: 'agent', text: fillText(d.texts.askSecretPrompt, { label }), actions: secretActions }
    : { role: 'agent', text: d.texts.askPrompt(label, placeholder) };
  d.chat.waiting = true;
  const seq = ++d.chat.requestSeq;
  startWaiting(d);
  d.render();
  // A question overtaken by the user's answer must not end the wait of the
  // question that followed it.
  const settle = () => {
    if (seq === d.chat.requestSeq) d.chat.waiting = false;
  };
  let r: ConnectorReply;
  try {
    r = await setupChatWithTimeout(d, setupRequest(d, fieldInstructions(d, field)), FIELD_TIMEOUT_MS);
  } catch {
    settle();
    if (!ended(d) && blank(d.values[field.name])) postAgentTurn(d, fixed);
    else d.render();
    return;
  }
  if (ended(d)) return;
  settle();
  if (!blank(d.values[field.name])) {
    d.render();
    return;
  }
  const reply = replyOf(r);
  if (!reply) return postAgentTurn(d, fixed);
  let actions = validActions(r.body.actions);
  if (field.secret) actions = [...actions.filter((a) => a.type !== 'delegate' && a.type !== 'help'), ...secretActions];
  postAgentTurn(d, { role: 'agent', text: reply, actions });
}

export function submitChatInput(d: DialogState): void {
  const c = d.chat;
  const masked = chatInputMasked(d);
  const text = c.inputText.trim();
  const field = nextFieldToAsk(d);
  if ((!field || !field.secret) && c.attachments.length) {
    if (c.waiting || c.attachments.some((a) => a.status !== 'ready')) return;
    clearChatInput(d);
    const files = c.attachments.map((a) => ({ key: a.key ?? '', name: a.name, mediaType: a.mediaType, size: a.size }));
    void sendFreeChat(d, text, files);
    return;
  }
  if (!text) return;
  // Text typed as plain text is never a secret's value.
  if (field && (field.secret ? masked : !text.endsWith('?'))) {
    clearChatInput(d);
    const last = !askOrder(d).some((f) => f.name !== field.name && blank(d.values[f.name]));
    answerField(d, field, text, last);
    return;
  }
  if (!c.waiting) {
    clearChatInput(d);
    void sendFreeChat(d, text, []);
  }
}

/** Whether the chat input is the masked one. It is while a secret is asked,
 *  except while it holds text typed as plain text: that stays in view, the
 *  user's, and goes as the free question it was. Text typed masked goes
 *  when the input turns plain: a secret never shows, nor becomes a value
 *  the agent sees. */
export function chatInputMasked(d: DialogState): boolean {
  const c = d.chat;
  const secret = !!nextFieldToAsk(d)?.secret;
  if (c.masked === secret) return secret;
  if (!c.masked && c.inputText) return false;
  c.inputText = '';
  c.masked = secret;
  // The input the user is in changes kind: the focus goes with it.
  if (document.activeElement?.matches('.ca-panel .ca-input')) c.focusInput = true;
  return secret;
}

type TextField = HTMLInputElement | HTMLTextAreaElement;

const chatInput = () => document.querySelector<TextField>('.ca-panel .ca-input');

// The one text area grows with its text up to 132 pixels, then scrolls.
function fitHeight(input: TextField): void {
  if (!(input instanceof HTMLTextAreaElement)) return;
  input.style.height = 'auto';
  input.style.height = Math.min(input.scrollHeight, 132) + 'px';
  input.style.overflowY = input.scrollHeight > 132 ? 'auto' : 'hidden';
}

// Sent: the input is emptied, by this write alone (a redraw never writes it).
function clearChatInput(d: DialogState): void {
  d.chat.inputText = '';
  const input = chatInput();
  if (!input) return;
  input.value = '';
  fitHeight(input);
}

// A value the page sets shows in the values row's field for it, unless the
// user is in that field: what they type there is theirs.
export function showValue(d: DialogState, name: string): void {
  const field = document.querySelector<HTMLInputElement>(`.ca-panel .ca-value-input[data-field="${CSS.escape(name)}"]`);
  if (field && field !== document.activeElement) field.value = d.values[name] ?? '';
}

function answerField(d: DialogState, field: ConnectorField, text: string, last: boolean): void {
  d.values[field.name] = text;
  showValue(d, field.name);
  d.chat.messages.push({ role: 'user', text: field.secret ? SECRET_DOTS : text });
  d.chat.focusInput = true;
  if (last) {
    d.chat.messages.push({ role: 'agent', text: d.texts.askDoneConnect });
    d.render();
    void d.startActivation(false);
    return;
  }
  d.render();
  askNextField(d);
}

async function sendFreeChat(
  d: DialogState,
  text: string,
  files: { key: string; name: string; mediaType: string; size: number }[],
): Promise<void> {
  const c = d.chat;
  if ((!text && !files.length) || c.waiting) return;
  if (files.length) c.attachments = [];
  const turn: ChatTurn = { role: 'user', text };
  if (files.length) turn.atts = files.map((f) => ({ name: f.name }));
  c.messages.push(turn);
  c.waiting = true;
  const seq = ++c.requestSeq;
  startWaiting(d);
  c.focusInput = true;
  d.render();
  const body = setupRequest(d, connectorAgentInstructions, { freeQuestion: true, attachments: files });
  const r = await setupChatWithTimeout(d, body, files.length ? FILES_TIMEOUT_MS : FIELD_TIMEOUT_MS);
  if (ended(d)) return;
  if (seq === c.requestSeq) c.waiting = false;
  postAgentTurn(d, { role: 'agent', text: replyOf(r) || d.texts.setupChatError, actions: validActions(r.body.actions) });
}

// ---- timers: reveal, searching line, waiting phrases -----------------------

function every(d: DialogState, ms: number, fn: () => boolean): void {
  if (ended(d)) return;
  const timer = ownChat(d).interval(() => {
    if (ended(d) || !fn()) timer.dispose();
  }, ms);
}

function postAgentTurn(d: DialogState, turn: ChatTurn): void {
  const c = d.chat;
  c.messages.push(turn);
  const index = c.messages.length - 1;
  c.reveal = { index, shown: 0 };
  c.focusInput = true;
  d.render();
  every(d, REVEAL_STEP_MS, () => {
    if (!c.reveal || c.reveal.index !== index) return false;
    c.reveal.shown += 2;
    if (c.reveal.shown >= turn.text.length) {
      c.reveal = null;
      d.render();
      return false;
    }
    const bubble = document.querySelector(`.ca-bubble[data-turn="${index}"]`) as HTMLElement | null;
    if (bubble) {
      bubble.hidden = false;
      bubble.textContent = turn.text.slice(0, c.reveal.shown);
    }
    document.querySelector('.ca-typing')?.remove();
    return true;
  });
}

// The scan has begun (discovery busy): the line and the header's live dot
// are drawn now, not at whatever render comes next, which may be the
// scan's answer.
export function startSearching(d: DialogState): void {
  d.chat.searchShown = 0;
  const text = d.texts.setupSearching;
  d.render();
  every(d, REVEAL_STEP_MS, () => {
    if (!d.discovery?.busy) return false;
    d.chat.searchShown = Math.min(text.length, d.chat.searchShown + 2);
    const line = document.querySelector<HTMLElement>('.ca-searching');
    if (line) {
      line.hidden = false;
      line.textContent = text.slice(0, d.chat.searchShown);
    }
    if (!d.chat.waiting && !d.chat.reveal) document.querySelector('.ca-typing')?.remove();
    return d.chat.searchShown < text.length;
  });
}

export function stopSearching(d: DialogState): void {
  d.chat.searchShown = 0;
}

// While the agent works the label beside the dots types out the waiting
// phrases in turn; a progress text from the worker takes the label's place.
function startWaiting(d: DialogState): void {
  const c = d.chat;
  const phrases = d.texts.waitActing.length ? d.texts.waitActing : [d.texts.setupSearching];
  c.waitPhrase = 0;
  c.waitShown = 0;
  let holdUntil = 0;
  every(d, WAIT_STEP_MS, () => {
    if (!c.waiting) return false;
    if (c.progressText) return true;
    const now = Date.now();
    const phrase = phrases[c.waitPhrase % phrases.length];
    if (c.waitShown >= phrase.length) {
      if (!holdUntil) holdUntil = now + WAIT_HOLD_MS;
      if (now < holdUntil) return true;
      holdUntil = 0;
      c.waitPhrase = (c.waitPhrase + 1) % phrases.length;
      c.waitShown = 0;
    } else {
      c.waitShown = Math.min(phrase.length, c.waitShown + 2);
    }
    const label = document.querySelector('.ca-wave-label');
    if (label) label.textContent = phrases[c.waitPhrase % phrases.length].slice(0, c.waitShown);
    return true;
  });
}

export function stopChat(d: DialogState): void {
  chats.get(d)?.dispose();
  d.chat.attachments = [];
  d.chat.reveal = null;
  if (receiver === d) receiver = null;
}

// ---- attachments -------------------------------------------------------------

export async function addChatAttachments(d: DialogState, files: File[]): Promise<void> {
  const c = d.chat;
  const work: Promise<void>[] = [];
  for (const file of files) {
    if (c.attachments.length >= MAX_ATTACHMENTS) break;
    const draft = {
      id: 'att' + ++c.attachmentCounter,
      name: file.name,
      mediaType: file.type || 'application/octet-stream',
      size: file.size,
      status: 'uploading' as 'uploading' | 'ready' | 'error',
      key: undefined as string | undefined,
    };
    c.attachments.push(draft);
    if (file.size === 0 || file.size > MAX_ATTACHMENT_BYTES) {
      draft.status = 'error';
      continue;
    }
    work.push(
      uploadToWorker(draft.name, draft.mediaType, file)
        .then((up) => {
          if (up && up.key) Object.assign(draft, { status: 'ready', key: up.key, name: up.name, mediaType: up.mediaType, size: up.size });
          else draft.status = 'error';
        })
        .catch(() => {
          draft.status = 'error';
        })
        .finally(() => {
          c.focusInput = true;
          d.render();
        }),
    );
  }
  c.focusInput = true;
  d.render();
  await Promise.all(work);
}

// ---- the form screen -------------------------------------------------------

const ICONS = {
  out: '<svg viewBox="0 0 24 24" width="10" height="10" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round"><path d="M7 17 17 7M8 7h9v9"/></svg>',
  send: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="#000" stroke-width="2.6" stroke-linecap="round"><path d="M12 19V5M5 12l7-7 7 7"/></svg>',
  plus: '<svg viewBox="0 0 24 24" width="17" height="17" fill="none" stroke="#cfcfcf" stroke-width="2.4" stroke-linecap="round"><path d="M12 5v14M5 12h14"/></svg>',
  cross:
    '<svg viewBox="0 0 24 24" width="11" height="11" fill="none" stroke="currentColor" stroke-width="2.6" stroke-linecap="round"><path d="M6 6l12 12M18 6 6 18"/></svg>',
};

function typingIndicator(d: DialogState): string {
  const label = d.chat.progressText ?? '';
  return `<div class="ca-typing"><span class="ca-wave"><i></i><i></i><i></i></span> <span class="ca-wave-label">${esc(label)}</span></div>`;
}

function actionChips(d: DialogState, turn: ChatTurn): string {
  const help = helpUrlOf(d);
  return (turn.actions ?? [])
    .map((a) => {
      if (a.type === 'delegate' && delegationOffered(d))
        return `<button class="ca-chip ca-delegate">${esc(d.texts.delegateAction)}</button>`;
      if (a.type === 'help' && (a.url || help))
        return `<button class="ca-chip ca-help" data-url="${esc(a.url || help)}">${esc(d.texts.findOnSite)} ${ICONS.out}</button>`;
      return '';
    })
    .join('');
}

function openingLine(d: DialogState): string {
  if (d.chat.messages.length || nextFieldToAsk(d) || d.discovery?.busy) return '';
  if (d.discovery) {
    const t = d.discovery.found ? fillText(d.texts.discoverFound, { count: d.discovery.found }) : d.texts.discoverNone;
    return `<div class="ca-bubble ca-agent">${esc(t)}</div>`;
  }
  return (d.entry.fields ?? []).some((f) => f.secret) ? `<div class="ca-bubble ca-agent">${esc(d.texts.assistantPwdHonest)}</div>` : '';
}

function conversation(d: DialogState): string {
  const c = d.chat;
  const parts: string[] = [];
  const searching = !!d.discovery?.busy && !c.messages.length;
  if (searching)
    parts.push(
      `<div class="ca-bubble ca-agent ca-searching"${c.searchShown ? '' : ' hidden'}>${esc(d.texts.setupSearching.slice(0, c.searchShown))}</div>`,
    );
  parts.push(openingLine(d));
  if (d.discovery && !d.discovery.busy && d.discovery.evidence.length) {
    parts.push(
      `<div class="ca-evidence">${d.discovery.evidence
        .slice(0, 4)
        .map((e) => `<div>${esc(e)}</div>`)
        .join('')}</div>`,
    );
  }
  c.messages.forEach((m, i) => {
    if (m.role === 'user') {
      const atts = (m.atts ?? []).map((a) => `<span class="ca-chip">${esc(a.name)}</span>`).join('');
      parts.push(`<div class="ca-bubble ca-user">${esc(m.text)}${atts}</div>`);
      return;
    }
    const revealing = c.reveal?.index === i;
    const shown = revealing ? m.text.slice(0, c.reveal!.shown) : m.text;
    parts.push(
      `<div class="ca-bubble ca-agent" data-turn="${i}"${revealing && !c.reveal!.shown ? ' hidden' : ''}>${esc(shown)}</div>` +
        (revealing ? '' : actionChips(d, m)),
    );
  });
  if (c.waiting || (c.reveal && c.reveal.shown === 0) || (searching && c.searchShown === 0)) parts.push(typingIndicator(d));
  return parts.join('');
}

function attachmentChips(d: DialogState): string {
  return d.chat.attachments
    .map(
      (a) =>
        `<span class="ca-att" data-att="${esc(a.id)}">${esc(a.name)}${a.status === 'uploading' ? ' <span class="ca-spin"></span>' : ''}${
          a.status === 'error' ? ` <span class="connact-msg err">${esc(d.texts.attachFailed)}</span>` : ''
        }<button class="ca-att-remove" data-att="${esc(a.id)}">${ICONS.cross}</button></span>`,
    )
    .join('');
}

function valuesRow(d: DialogState): string {
  const shown = (d.entry.fields ?? []).filter(
    (f) => !f.secret && !isExemptField(f) && (!blank(d.values[f.name]) || d.chat.editedValues.has(f.name)),
  );
  if (!shown.length) return '';
  const open = d.chat.valuesExpanded;
  const head = `<button class="ca-values-bar">${open ? '▾' : '▸'} ${esc(fillText(d.texts.valuesRow, { count: shown.length }))}${
    open ? '' : ' ' + esc(shown.map((f) => d.values[f.name]).join(' · '))
  }</button>`;
  if (!open) return `<div class="ca-values">${head}</div>`;
  const inputs = shown
    .map((f) => {
      const label = translateFieldLabel(f.label, d.locale) + (f.required ? ' *' : '');
      const hint = localizedHint(f.hint, d.locale);
      const help = f.helpUrl
        ? `<button class="ca-help" data-url="${esc(f.helpUrl)}">${esc(d.texts.assistantHelpLink)} ${ICONS.out}</button>`
        : '';
      return `<label class="ca-value">${esc(label)}<input class="ca-value-input" data-field="${esc(f.name)}" type="${f.type === 'number' ? 'number' : 'text'}" value="${esc(
        d.values[f.name] ?? '',
      )}" placeholder="${esc(translatePlaceholder(f.placeholder ?? '', d.locale))}"${d.busy ? ' disabled' : ''}>${hint ? `<span class="conn-dept">${esc(hint)}</span>` : ''}${help}</label>`;
    })
    .join('');
  return `<div class="ca-values">${head}${inputs}<div class="conn-dept">${esc(d.texts.autoDetectedNote)}</div></div>`;
}

export function renderForm(d: DialogState): string {
  const t = d.texts;
  const c = d.chat;
  const field = nextFieldToAsk(d);
  const secret = !!field?.secret;
  const help = helpUrlOf(d);
  const anyPending = c.attachments.some((a) => a.status !== 'ready');
  const sendDisabled = (c.waiting && !field) || (!secret && anyPending);
  const live = d.discovery?.busy
    ? `<span class="ca-live" title="${esc(t.setupSearching)}"></span><span class="ca-live-label">${esc(t.setupSearching)}</span>`
    : '';
  const attach = secret
    ? ''
    : `<button class="ca-attach" aria-label="${esc(t.attachAria)}" title="${esc(t.attachAria)}">${ICONS.plus}</button><input class="ca-file" type="file" multiple hidden>`;
  const input = chatInputMasked(d)
    ? `<input class="ca-input" type="password" autocomplete="new-password" placeholder="${esc(t.setupChatPlaceholder)}">`
    : `<textarea class="ca-input" rows="1" placeholder="${esc(t.setupChatPlaceholder)}"></textarea>`;
  const links = secret
    ? `<div class="ca-links">${delegationOffered(d) ? `<button class="ca-link ca-delegate">${esc(t.delegateInline)}</button>` : ''}${
        help ? `<button class="ca-link ca-help" data-url="${esc(help)}">${esc(t.credHelpLink)} ${ICONS.out}</button>` : ''
      }</div>`
    : '';
  return `<div class="ca-unit"><div class="ca-head">${esc(t.helperTitle)}${live}</div><div class="ca-chat">${conversation(d)}</div><div class="ca-inputrow">${attachmentChips(
    d,
  )}${attach}${input}<button class="ca-send"${sendDisabled ? ' disabled' : ''}>${ICONS.send}</button></div>${
    field && !secret ? `<div class="conn-dept">${esc(t.askQuestionHint)}</div>` : ''
  }${links}</div>${valuesRow(d)}${(d.entry.fields ?? []).length ? '' : `<div class="conn-note">${esc(d.status.preparing)}</div>`}${messageLine(
    d,
  )}<div class="connact-actions"><button class="ca-activate"${d.busy ? ' disabled' : ''}>${esc(d.busy ? t.sessionStarting : translate('connActivate'))}</button></div>`;
}

function openHelp(url: string): void {
  invokeCommand('open_external', { url }).catch(() => {});
}

// The chat input each dialog drew last.
const drawnInput = new WeakMap<DialogState, Element>();

/** After each redraw of the form: the conversation scrolled to its end, a
 *  new chat input given its text (a masked one starts empty), and the focus
 *  in it when asked for, unless the user is typing in another field. */
export function formDrawn(d: DialogState, panel: HTMLElement): void {
  const c = d.chat;
  const chat = panel.querySelector('.ca-chat');
  if (chat) chat.scrollTop = chat.scrollHeight;
  const input = panel.querySelector<TextField>('.ca-input');
  if (!input) return;
  if (drawnInput.get(d) !== input) {
    drawnInput.set(d, input);
    if (c.masked) c.inputText = '';
    else input.value = c.inputText;
    fitHeight(input);
  }
  if (!c.focusInput) return;
  c.focusInput = false;
  const at = document.activeElement;
  const typing = at !== input && panel.contains(at) && (at instanceof HTMLInputElement || at instanceof HTMLTextAreaElement);
  if (!typing) input.focus();
}

/** The form's controls, heard on the dialog's root: a redraw keeps their
 *  nodes, so nothing is bound to them. */
export function listenToForm(d: DialogState, root: HTMLElement, scope: Scope): void {
  const c = d.chat;
  const at = <T extends HTMLElement>(e: Event, sel: string) => (e.target instanceof Element ? e.target.closest<T>(sel) : null);
  scope.listen(root, 'input', (e) => {
    const input = at<TextField>(e, '.ca-input');
    if (input) {
      c.inputText = input.value;
      fitHeight(input);
      return;
    }
    const value = at<HTMLInputElement>(e, '.ca-value-input');
    if (!value) return;
    const name = value.dataset.field ?? '';
    c.editedValues.add(name);
    d.values[name] = value.value;
  });
  scope.listen(root, 'keydown', (e) => {
    if (at(e, '.ca-input') && keyName(e) === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      submitChatInput(d);
    }
  });
  scope.listen(root, 'change', (e) => {
    const file = at<HTMLInputElement>(e, '.ca-file');
    if (!file?.files) return;
    const files = Array.from(file.files);
    // The same file may be picked again.
    file.value = '';
    void addChatAttachments(d, files);
  });
  scope.listen(root, 'click', (e) => {
    const help = at(e, '.ca-help');
    const remove = at(e, '.ca-att-remove');
    if (at(e, '.ca-send')) submitChatInput(d);
    else if (at(e, '.ca-attach')) root.querySelector<HTMLInputElement>('.ca-file')?.click();
    else if (remove) {
      c.attachments = c.attachments.filter((a) => a.id !== remove.dataset.att);
      d.render();
    } else if (help) openHelp(help.dataset.url ?? '');
    else if (at(e, '.ca-delegate')) {
      if (!d.busy && delegationOffered(d)) d.opts.onDelegate?.();
    } else if (at(e, '.ca-values-bar')) {
      c.valuesExpanded = !c.valuesExpanded;
      d.render();
    } else if (at(e, '.ca-activate')) void d.startActivation(false);
  });
}
