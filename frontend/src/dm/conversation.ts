// The open thread of the direct-message panel: opening it, polling it with a
// cursor every 12 seconds, its header and composer, sending with an
// optimistic echo, deleting one's own messages and the report menu.
//
//   openThread(id);   await pollThread(true);   renderConversation();

import { placeAttrs, translate } from '../core/i18n';
import type { Scope } from '../core/lifecycle';
import { isContextMenuKey, menuPointFor } from '../core/floating';
import { fieldState, restoreField } from '../core/focus';
import { keyName } from '../core/keys';
import { patch, wireOnce } from '../core/patch';
import { escapeHtml } from '../core/text';
import type { TextKey } from '../core/texts';
import { deleteMessage, fetchMessages, sendMessage } from './dmApi';
import { loadDmImages, threadAvatar, threadTitle } from './dmImages';
import { closeDmMenu, openDmMenu } from './dmMenu';
import { LatestRead, beginThreadScope, threadScope } from './dmScopes';
import { conversationChanged, dm, openThreadRecord, panelOpen, UNSENT } from './dmState';
import { setAside, takeSetAside } from '../core/unsent';
import { isBlockedPeer, openBlockConfirm, openReportDialog } from './blockReport';
import { openGroupMembers, renameEditorMarkup, renameGroup, uploadGroupImage, wireRenameEditor } from './groupDialogs';
import { ICONS } from './icons';
import { renderMessages } from './messageView';
import { refreshThreadList, renderThreadList } from './threadList';
import { disposeVoicePlayers } from './voicePlayer';

export const THREAD_POLL_MS = 12_000;
export const COMPOSER_MAX = 4000;
const COMPOSER_MAX_HEIGHT = 120;

export function openThread(id: string): void {
  // A row of a panel that was closed (a workspace switch leaves it on screen
  // until the next screen is drawn) opens nothing and starts no timer.
  if (dm.openThreadId === id || !panelOpen()) return;
  dm.openThreadId = id;
  disposeVoicePlayers();
  dm.messages = [];
  dm.reads = [];
  dm.cursor = null;
  dm.renaming = false;
  const scope = beginThreadScope();
  renderThreadList();
  renderConversation();
  void pollThread();
  scope.interval(() => {
    if (!document.hidden) void pollThread();
  }, THREAD_POLL_MS);
}

// Only the newest poll of the open thread applies its page.
const polls = new LatestRead();

export async function pollThread(force = false): Promise<void> {
  if (!dm.openThreadId || !panelOpen()) return;
  const poll = polls.start(threadScope());
  try {
    await applyPoll(dm.openThreadId, force, poll.signal);
  } finally {
    poll.dispose();
  }
}

async function applyPoll(thread: string, force: boolean, signal: AbortSignal): Promise<void> {
  const cursor = dm.cursor;
  const page = await fetchMessages(thread, cursor, signal);
  if (signal.aborted || !page) return;
  const readsChanged = JSON.stringify(page.reads) !== JSON.stringify(dm.reads);
  dm.reads = page.reads;
  if (page.messages.length > 0) {
    dm.cursor = page.messages[page.messages.length - 1].at ?? dm.cursor;
    if (cursor) {
      const known = new Set(dm.messages.map((m) => m.id));
      const fresh = page.messages.filter((m) => !known.has(m.id));
      // New messages go before the optimistic echoes still waiting.
      const firstTmp = dm.messages.findIndex((m) => m.id.startsWith('tmp-'));
      if (firstTmp < 0) dm.messages = dm.messages.concat(fresh);
      else dm.messages = [...dm.messages.slice(0, firstTmp), ...fresh, ...dm.messages.slice(firstTmp)];
    } else {
      dm.messages = page.messages;
    }
    renderMessages(true);
  } else if (!cursor) {
    renderMessages(false);
  } else if (force) {
    const whole = await fetchMessages(thread, null, signal);
    if (signal.aborted || !whole) return;
    dm.reads = whole.reads;
    if (whole.messages.length > 0) dm.cursor = whole.messages[whole.messages.length - 1].at ?? dm.cursor;
    dm.messages = whole.messages;
    renderMessages(false);
  } else if (readsChanged) {
    renderMessages(false);
  }
}

const tr = (k: TextKey, v?: Record<string, unknown>) => escapeHtml(translate(k, v));

function headerMarkup(): string {
  const t = openThreadRecord();
  if (!t) return '<div class="dm-head"><div id="dmheadname" class="dm-head-name"></div></div>';
  const group = t.kind === 'group';
  let out = '<div class="dm-head">';
  out += group
    ? `<button id="dmavabtn" class="dm-ava-btn" title="${tr('dmChangeImage')}">${threadAvatar(t)}</button><input id="dmavafile" type="file" accept="image/*" hidden>`
    : threadAvatar(t);
  // A rename under way stays open through every redraw of the header.
  out +=
    group && dm.renaming
      ? renameEditorMarkup(t.title ?? '')
      : `<div id="dmheadname" class="dm-head-name">${escapeHtml(threadTitle(t))}</div>`;
  if (group) {
    out += `<button id="dmmembers" class="dm-chip-btn" title="${tr('dmMembers')}">${ICONS.people}<span>${tr('dmMembersN', { n: t.memberCount })}</span></button>`;
    out += `<button id="dmrename" class="dm-chip-btn ghost" title="${tr('dmRename')}">${ICONS.pencil}</button>`;
  } else if (t.peerUid) {
    out += `<button id="dmmore" class="dm-chip-btn ghost" title="${tr('dmMore')}">${ICONS.dots}</button>`;
  }
  return out + '</div>';
}

export function resizeDmComposer(inp: HTMLTextAreaElement): void {
  inp.style.height = 'auto';
  inp.style.height = Math.min(inp.scrollHeight, COMPOSER_MAX_HEIGHT) + 'px';
}

export function renderConversation(): void {
  const el = dm.container?.querySelector<HTMLElement>('#dmconvo');
  if (!el) return;
  const thread = dm.openThreadId;
  // Drawn again for the same thread, the conversation keeps what the user
  // was doing in it: the composer and the name editor are the elements they
  // type in (with their text, caret, selection and composition), the
  // messages stay as their list drew them, the focus where it was. Another
  // thread starts afresh: its composer is emptied here.
  const same = dm.composerThread === thread;
  dm.composerThread = thread;
  drawConversation(el, same);
  if (same && dm.messages.length > 0) renderMessages(false);
  const inp = el.querySelector<HTMLTextAreaElement>('#dminp');
  if (inp && !same && inp.value) inp.value = '';
  if (inp) resizeDmComposer(inp);
  const unsent = thread ? takeUnsent(thread) : '';
  if (inp && unsent) giveBack(inp, unsent);
}

function drawConversation(el: HTMLElement, same: boolean): void {
  if (!dm.openThreadId) {
    patch(
      el,
      `<div class="dm-empty"><div class="empty-title">${tr('dmEmptyTitle')}</div><div class="empty-desc">${tr('dmEmptyDesc')}</div></div>`,
    );
    return;
  }
  const blocked = isBlockedPeer();
  patch(
    el,
    headerMarkup() +
      `<div id="dmmsgs" class="dm-msgs" ${placeAttrs('log', 'dmMessagesLabel')}><div class="dm-center-note">${tr('dmLoading')}</div></div>` +
      (blocked ? `<div class="dm-blocked-banner">${ICONS.block} ${tr('dmBlockedBanner')}</div>` : '') +
      `<div class="dm-composer${blocked ? ' blocked' : ''}">` +
      `<textarea id="dminp" rows="1" maxlength="${COMPOSER_MAX}" placeholder="${tr('dmComposerPh')}"${blocked ? ' disabled' : ''}></textarea>` +
      `<button id="dmsend" title="${tr('dmSend')}" aria-label="${tr('dmSend')}"${blocked ? ' disabled' : ''}>↑</button></div>`,
    same ? { keep: '#dmmsgs' } : {},
  );
  wireOnce(el.querySelector<HTMLTextAreaElement>('#dminp'), 'composer', (inp) => {
    inp.addEventListener('keydown', (e) => {
      if (keyName(e) === 'Enter' && !e.shiftKey) {
        e.preventDefault();
        void sendComposerText();
      }
    });
    inp.addEventListener('input', () => resizeDmComposer(inp));
  });
  wireOnce(el.querySelector('#dmsend'), 'click', (b) => b.addEventListener('click', () => void sendComposerText()));
  wireHeader(el);
  const editor = el.querySelector<HTMLElement>('#dmheadname.editing');
  if (editor) wireRenameEditor(editor);
  wireOnce(el.querySelector<HTMLElement>('#dmmsgs'), 'messages', wireMessageArea);
  void loadDmImages();
}

// Each control of the header is wired once: a redraw keeps it.
function wireHeader(el: HTMLElement): void {
  const click = (sel: string, fn: () => void) => wireOnce(el.querySelector(sel), 'click', (b) => b.addEventListener('click', fn));
  click('#dmavabtn', () => el.querySelector<HTMLInputElement>('#dmavafile')?.click());
  wireOnce(el.querySelector<HTMLInputElement>('#dmavafile'), 'change', (file) =>
    file.addEventListener('change', () => {
      const f = file.files?.[0];
      file.value = '';
      if (f) void uploadGroupImage(f);
    }),
  );
  click('#dmmembers', () => void openGroupMembers());
  click('#dmrename', () => renameGroup());
  click('#dmmore', () => {
    const more = el.querySelector<HTMLElement>('#dmmore');
    const t = openThreadRecord();
    const peer = t?.peerUid;
    if (!peer || !more) return;
    const blocked = isBlockedPeer();
    const r = more.getBoundingClientRect();
    openDmMenu(
      r.left,
      r.bottom + 6,
      [
        blocked
          ? { act: 'unblock', label: translate('dmUnblock'), icon: ICONS.block }
          : { act: 'block', label: translate('dmBlock'), icon: ICONS.block, danger: true },
        { act: 'report', label: translate('dmReport'), icon: ICONS.flag, danger: true },
      ],
      (act) => {
        if (act === 'report') openReportDialog({ peerUid: peer });
        else openBlockConfirm(peer, act === 'block');
      },
    );
  });
}

function wireMessageArea(box: HTMLElement): void {
  box.addEventListener('click', (e) => {
    const btn = (e.target as HTMLElement).closest<HTMLElement>('.dm-msg-del');
    if (!btn) return;
    const id = btn.getAttribute('data-del') ?? '';
    if (btn.getAttribute('data-arm') !== '1') {
      btn.setAttribute('data-arm', '1');
      btn.classList.add('arm');
      btn.title = translate('dmDeleteConfirm');
      return;
    }
    void removeMessage(id);
  });
  // Another member's saved message: its report menu, at the pointer or, from
  // the keyboard, beside the focused part of the message.
  const reportMenu = (e: Event, at: () => { x: number; y: number }) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>('.dm-msg-row');
    const id = row?.getAttribute('data-mid') ?? '';
    if (!row || row.classList.contains('mine') || !id || id.startsWith('tmp-')) return;
    e.preventDefault();
    const { x, y } = at();
    openDmMenu(x, y, [{ act: 'report', label: translate('dmReport'), icon: ICONS.flag, danger: true }], () =>
      openReportDialog({ messageId: id }),
    );
  };
  box.addEventListener('contextmenu', (e) => reportMenu(e, () => ({ x: e.clientX, y: e.clientY })));
  box.addEventListener('keydown', (e) => {
    if (isContextMenuKey(e)) reportMenu(e, () => menuPointFor(e.target as Element));
  });
}

export async function sendComposerText(): Promise<void> {
  const inp = document.getElementById('dminp') as HTMLTextAreaElement | null;
  const thread = dm.openThreadId;
  if (!inp || !dm.container?.contains(inp) || !thread || dm.sending) return;
  const text = inp.value.trim();
  if (!text) return;
  dm.sending = true;
  const scope = threadScope();
  const tmpId = 'tmp-' + Date.now();
  try {
    inp.value = '';
    resizeDmComposer(inp);
    dm.messages = [...dm.messages, { id: tmpId, mine: true, body: text, at: new Date().toISOString() }];
    renderMessages(true);
    const sent = await sendMessage(thread, text);
    if (scope.signal.aborted) {
      if (!sent) returnUnsent(thread, text);
      return;
    }
    if (sent) {
      if (dm.messages.some((m) => m.id === sent.id)) {
        dm.messages = dm.messages.filter((m) => m.id !== tmpId);
      } else {
        dm.messages = dm.messages.map((m) => (m.id === tmpId ? { ...m, id: sent.id, ...(sent.at ? { at: sent.at } : {}) } : m));
      }
      renderMessages(false);
      void refreshThreadList();
    } else {
      dm.messages = dm.messages.filter((m) => m.id !== tmpId);
      returnUnsent(thread, text);
      renderMessages(false);
    }
  } finally {
    dm.sending = false;
  }
}

function takeUnsent(thread: string): string {
  const text = takeSetAside(UNSENT + thread)?.value ?? '';
  return text;
}

// A text that failed to send goes back into its thread's composer, before
// whatever the user has begun there since (on a line of its own, the caret
// and selection where they were), so that nothing typed is lost and it can
// be sent again. When that composer is not on screen (another thread, the
// panel closed), it waits for the thread's next drawing, after any text that
// failed before it.
function returnUnsent(thread: string, text: string): void {
  const inp = document.getElementById('dminp') as HTMLTextAreaElement | null;
  if (inp && panelOpen() && dm.container?.contains(inp) && dm.composerThread === thread) {
    giveBack(inp, text);
    return;
  }
  const waiting = takeSetAside(UNSENT + thread)?.value;
  setAside(UNSENT + thread, waiting ? waiting + '\n' + text : text);
}

function giveBack(inp: HTMLTextAreaElement, text: string): void {
  const was = fieldState(inp);
  if (!was.value) {
    inp.value = text;
  } else {
    const shift = text.length + 1;
    const at = (n: number | null) => (n === null ? null : n + shift);
    restoreField(inp, { ...was, value: text + '\n' + was.value, start: at(was.start), end: at(was.end) });
  }
  resizeDmComposer(inp);
}

export async function removeMessage(id: string): Promise<void> {
  const scope = threadScope();
  const ok = await deleteMessage(id);
  if (!ok || scope.signal.aborted) return;
  dm.messages = dm.messages.map((m) => (m.id === id ? { ...m, kind: 'deleted', body: '', card: null } : m));
  renderMessages(false);
  void refreshThreadList();
}

export { closeDmMenu };

/** The view draws whatever the dialogs changed, for as long as `scope` lives. */
export function installConversationView(scope: Scope): void {
  scope.add(conversationChanged.event(() => renderConversation()));
}
