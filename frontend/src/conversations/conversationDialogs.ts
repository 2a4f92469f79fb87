// The rename and delete dialogs of a conversation, cards of the approval
// dialog family. Both send their request to the worker and leave the list
// alone: the worker answers with a fresh list, which is what the sidebar
// shows. While the main socket is down the requests are dropped.
//
//   openRenameDialog(id, 'Weekly report');   openDeleteDialog(id, 'Weekly report');

import { translate } from '../core/i18n';
import { keyName } from '../core/keys';
import { type HoldOptions } from '../core/modal';
import { openOverlay, type Overlay } from '../core/overlay';
import { escapeHtml } from '../core/text';
import type { TextKey } from '../core/texts';
import { workspaceScope } from '../shell/scopes';
import { sendOnMainSocket } from '../shell/socket';
import { page } from '../shell/state';
import { finishReveals } from './chatRender';
import { refreshChatEmpty, setStepLine } from './chatView';

export const TITLE_MAX = 120;
export const CLOSE_DELAY_MS = 160;

let renameDialog: Overlay | null = null;
let deleteDialog: Overlay | null = null;

/** The title a rename sends: trimmed and at most TITLE_MAX UTF-16 units (the
 *  input's own limit), never ending in half a surrogate pair. Empty: none. */
export function renameTitle(value: string): string {
  let t = value.trim();
  if (t.length > TITLE_MAX) {
    t = t.slice(0, TITLE_MAX);
    if (/[\uD800-\uDBFF]$/.test(t)) t = t.slice(0, -1);
    t = t.trimEnd();
  }
  return t;
}

const text = (k: TextKey) => escapeHtml(translate(k));

/** Builds a card of the family on the workspace's scope and wires the ways
 *  out of it; `close` fades it and removes it CLOSE_DELAY_MS later. */
function buildDialog(kind: 'rename' | 'delete', label: TextKey, body: string, keys: HoldOptions): Overlay {
  const d = openOverlay({
    scope: workspaceScope(),
    className: `approval-backdrop convo-${kind}-backdrop`,
    html:
      `<div class="approval-card" role="dialog" aria-label="${text(label)}">` +
      `<div class="approval-title">${text(label)}</div>${body}</div>`,
    backdropClick: true,
    fadeMs: CLOSE_DELAY_MS,
  });
  d.el.querySelector('[data-cancel]')?.addEventListener('click', () => d.close());
  // A closing card fades on its own; opening the next one leaves it be.
  d.scope.onDispose(() => {
    if (renameDialog === d) renameDialog = null;
    if (deleteDialog === d) deleteDialog = null;
  });
  d.holdKeys({ ...keys, fallbackFocus: () => document.getElementById('inp') });
  return d;
}

/** Takes both dialogs off the page at once, without sending anything. */
export function closeConversationDialogs(): void {
  renameDialog?.remove();
  deleteDialog?.remove();
  renameDialog = null;
  deleteDialog = null;
}

export function openRenameDialog(id: string, title: string): void {
  renameDialog?.remove();
  renameDialog = null;
  const d = buildDialog(
    'rename',
    'convoRenameTitle',
    `<input class="ws-create-input" type="text" maxlength="${TITLE_MAX}" placeholder="${text('convoRenamePlaceholder')}">` +
      `<div class="approval-actions"><button class="approval-btn approval-btn-reject" data-cancel>${text('obEditCancel')}</button>` +
      `<button class="approval-btn approval-btn-approve" data-save>${text('convoRenameSave')}</button></div>`,
    // The field's own Enter saves.
    {},
  );
  renameDialog = d;
  const input = d.el.querySelector<HTMLInputElement>('input')!;
  input.value = title;
  const save = () => {
    const t = renameTitle(input.value);
    if (!t) return;
    sendOnMainSocket({ type: 'convo_rename', conversationId: id, title: t });
    d.close();
  };
  d.el.querySelector('[data-save]')?.addEventListener('click', save);
  input.addEventListener('keydown', (e) => {
    if (keyName(e) !== 'Enter') return;
    e.preventDefault();
    save();
  });
  // The hold put the focus in the field already; once the dialog shows, the
  // text is selected, unless the user has moved on meanwhile (on a busy
  // machine the first frame comes late, after a Tab or two).
  d.reveal(() => {
    if (!d.el.contains(document.activeElement)) input.focus();
    if (document.activeElement === input) input.select();
  });
}

/** The chat view after its conversation is gone: empty, nothing awaited. */
function clearDeletedChat(): void {
  page.currentConvoId = '';
  page.requestedConvoId = '';
  page.awaitingUntil = 0;
  finishReveals();
  const msgs = document.getElementById('msgs');
  if (msgs) msgs.innerHTML = '';
  setStepLine('');
  refreshChatEmpty();
}

export function openDeleteDialog(id: string, title: string): void {
  deleteDialog?.remove();
  deleteDialog = null;
  const d = buildDialog(
    'delete',
    'convoDeleteTitle',
    `<div class="approval-desc">${escapeHtml(translate('convoDeleteConfirm', { name: title }))}</div>` +
      `<div class="approval-actions"><button class="approval-btn approval-btn-reject" data-cancel>${text('obEditCancel')}</button>` +
      `<button class="approval-btn approval-btn-danger" data-ok>${text('convoDelete')}</button></div>`,
    // What cannot be undone is never one key away: focus starts on Cancel,
    // and Enter presses whichever button has it.
    { initial: '[data-cancel]' },
  );
  deleteDialog = d;
  d.el.querySelector('[data-ok]')?.addEventListener('click', () => {
    sendOnMainSocket({ type: 'convo_delete', conversationId: id });
    if (id === page.currentConvoId) clearDeletedChat();
    d.close();
  });
  d.reveal();
}
