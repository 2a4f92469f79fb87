// Group threads: the member list with invitations and leaving, renaming in
// the header, and the group image.
//
//   void openGroupMembers();   renameGroup();   void uploadGroupImage(file);

import { translate } from '../core/i18n';
import { escapeHtml } from '../core/text';
import { keyName } from '../core/keys';
import { patch, wireOnce } from '../core/patch';
import { fetchMembers, inviteMembers, leaveThread, postForm, renameThread, type DmMember, type DmThread } from './dmApi';
import { closeDmDialog, dialogShown, fetchDirectory, pickerRows, refocusDmDialog, showDmDialog, t, toggleChoice } from './dialogHost';
import { threadTitle } from './dmImages';
import { beginThreadScope, threadScope } from './dmScopes';
import { conversationChanged, dm, openThreadRecord } from './dmState';
import { renderMessages } from './messageView';
import { refreshThreadList, renderThreadList } from './threadList';
import { disposeVoicePlayers } from './voicePlayer';

export const GROUP_NAME_MAX = 60;
export const GROUP_IMAGE_MAX_BYTES = 5 * 1024 * 1024;
export const GROUP_IMAGE_SIDE = 1024;
const GROUP_IMAGE_QUALITY = 0.85;

export async function openGroupMembers(): Promise<void> {
  const thread = openThreadRecord();
  if (!thread || thread.kind !== 'group') return;
  const threadId = thread.id;
  const seq = ++dm.dialogSeq;
  const live = () => dm.dialogSeq === seq && dialogShown();
  let inviting = false;
  let chosen: string[] = [];
  const panel = showDmDialog(
    `<div class="dm-modal-title">${escapeHtml(threadTitle(thread))}</div>` +
      `<div id="dmmemlist" class="dm-dir-list"><div class="dm-center-note">${t('dmLoading')}</div></div>` +
      `<div class="dm-modal-actions between"><button id="dmleave" class="dm-chip-btn ghost danger">${t('dmLeave')}</button>` +
      `<div class="dm-modal-actions-r"><button id="dminvite" class="dm-chip-btn ghost">${t('dmInvite')}</button>` +
      `<button id="dmmemclose" class="dm-chip-btn">${t('dmClose')}</button></div></div>`,
    { onBackdrop: () => live() && closeDmDialog(), initial: '#dmmemclose' },
  );
  if (!panel) return;
  const list = panel.querySelector<HTMLElement>('#dmmemlist')!;
  const invite = panel.querySelector<HTMLButtonElement>('#dminvite')!;
  const leave = panel.querySelector<HTMLButtonElement>('#dmleave')!;
  panel.querySelector('#dmmemclose')?.addEventListener('click', () => live() && closeDmDialog());

  let members: DmMember[] | null = null;
  const drawPicker = async () => {
    const entries = await fetchDirectory();
    if (!live()) return;
    const memberUids = new Set((members ?? []).map((m) => m.uid));
    patch(
      list,
      pickerRows(
        entries.filter((e) => !memberUids.has(e.userId)),
        chosen,
      ),
    );
    refocusDmDialog();
  };
  list.addEventListener('click', (e) => {
    const uid = (e.target as HTMLElement).closest<HTMLElement>('.dm-dir-row:not(.static)')?.getAttribute('data-uid');
    if (!inviting || !uid) return;
    chosen = toggleChoice(chosen, uid);
    void drawPicker();
  });
  invite.addEventListener('click', async () => {
    if (!inviting) {
      await drawPicker();
      if (!live()) return;
      inviting = true;
      invite.textContent = translate('dmAdd');
      return;
    }
    if (chosen.length === 0) return;
    invite.disabled = true;
    const scope = threadScope();
    const ids = [...chosen];
    const ok = await inviteMembers(threadId, ids);
    if (dm.dialogSeq === seq) closeDmDialog();
    if (!ok || scope.signal.aborted) return;
    const rec = openThreadRecord();
    if (rec && rec.id === threadId) {
      rec.memberCount += ids.length;
      const btn = document.querySelector('#dmmembers span');
      if (btn) btn.textContent = translate('dmMembersN', { n: rec.memberCount });
    }
    void refreshThreadList();
  });
  leave.addEventListener('click', async () => {
    if (leave.getAttribute('data-arm') !== '1') {
      leave.setAttribute('data-arm', '1');
      leave.textContent = translate('dmLeaveConfirm');
      return;
    }
    leave.disabled = true;
    const scope = threadScope();
    const ok = await leaveThread(threadId);
    if (!ok) {
      if (live()) leave.disabled = false;
      return;
    }
    if (dm.dialogSeq === seq) closeDmDialog();
    if (scope.signal.aborted) return;
    if (dm.openThreadId === threadId) {
      dm.openThreadId = null;
      beginThreadScope();
      disposeVoicePlayers();
      dm.messages = [];
      dm.reads = [];
      dm.cursor = null;
      conversationChanged.fire();
    }
    void refreshThreadList();
  });

  members = await fetchMembers(threadId);
  if (!live() || inviting) return;
  patch(
    list,
    members && members.length > 0
      ? members.map((m) => `<div class="dm-dir-row static" data-uid="${escapeHtml(m.uid)}">${escapeHtml(m.name || m.uid)}</div>`).join('')
      : `<div class="dm-center-note">${t('dmLoadFail')}</div>`,
  );
}

/** The header's name editor while a rename is under way; every redraw of
 *  the header draws it again, and the redraw keeps what was typed in it. */
export function renameEditorMarkup(current: string): string {
  return (
    `<div id="dmheadname" class="dm-head-name editing">` +
    `<input id="dmrenameinp" maxlength="${GROUP_NAME_MAX}" value="${escapeHtml(current)}">` +
    `<button id="dmrenamesave" class="dm-chip-btn">${t('dmSave')}</button>` +
    `<button id="dmrenamecancel" class="dm-chip-btn ghost">${t('dmCancel')}</button></div>`
  );
}

export function renameGroup(): void {
  const rec = openThreadRecord();
  const title = document.getElementById('dmheadname');
  const editing = dm.renaming && !!document.getElementById('dmrenameinp');
  if (editing || !rec || !title || !dm.container?.contains(title)) return;
  dm.renaming = true;
  const tpl = document.createElement('template');
  tpl.innerHTML = renameEditorMarkup(rec.title ?? '');
  const editor = tpl.content.firstElementChild as HTMLElement;
  title.replaceWith(editor);
  const input = editor.querySelector<HTMLInputElement>('#dmrenameinp')!;
  input.focus();
  input.select();
  wireRenameEditor(editor);
}

/** Enter and save keep the name, Escape and cancel drop it; drawn by
 *  renameGroup, and kept by every redraw of the header while the rename
 *  goes on (wired once). */
export function wireRenameEditor(editor: HTMLElement): void {
  const rec = openThreadRecord();
  const input = editor.querySelector<HTMLInputElement>('#dmrenameinp');
  if (rec && input) wireOnce(input, 'rename', () => wireRename(editor, input, rec));
}

function wireRename(editor: HTMLElement, input: HTMLInputElement, rec: DmThread): void {
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    dm.renaming = false;
    conversationChanged.fire();
    renderMessages(true);
    // The header was drawn anew without the editor that had the focus.
    document.getElementById('dmrename')?.focus();
  };
  const save = async () => {
    if (done) return;
    const name = input.value.trim().slice(0, GROUP_NAME_MAX);
    if (name && name !== (rec.title ?? '') && (await renameThread(rec.id, name))) {
      rec.title = name;
      renderThreadList();
    }
    finish();
  };
  input.addEventListener('keydown', (e) => {
    const key = keyName(e);
    if (key === 'Enter') {
      e.preventDefault();
      void save();
    } else if (key === 'Escape') {
      e.preventDefault();
      finish();
    }
  });
  editor.querySelector('#dmrenamesave')?.addEventListener('click', () => void save());
  editor.querySelector('#dmrenamecancel')?.addEventListener('click', finish);
}

/** The image as sent: as chosen up to 5 MiB, else a JPEG at most 1024 px on its longer side. */
export async function shrinkGroupImage(file: Blob): Promise<Blob> {
  if (file.size <= GROUP_IMAGE_MAX_BYTES) return file;
  const bitmap = await createImageBitmap(file);
  const scale = Math.min(1, GROUP_IMAGE_SIDE / Math.max(bitmap.width, bitmap.height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(bitmap.width * scale));
  canvas.height = Math.max(1, Math.round(bitmap.height * scale));
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no canvas');
  ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  bitmap.close?.();
  return await new Promise<Blob>((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('not encoded'))), 'image/jpeg', GROUP_IMAGE_QUALITY),
  );
}

export async function uploadGroupImage(file: File): Promise<void> {
  const rec = openThreadRecord();
  if (!rec || rec.kind !== 'group' || !file.type.startsWith('image/')) return;
  const threadId = rec.id;
  const scope = threadScope();
  try {
    const image = await shrinkGroupImage(file);
    const form = new FormData();
    form.append('threadId', threadId);
    form.append('image', image, file.name || 'group-avatar.jpg');
    const answer = await postForm('/api/dm/threads/image', form);
    if (answer === null || scope.signal.aborted) return;
    const url = (answer as Record<string, unknown> | null)?.avatarUrl;
    const now = openThreadRecord();
    if (typeof url === 'string' && url && now && now.id === threadId) {
      now.avatarUrl = url;
      conversationChanged.fire();
      renderMessages(false);
      renderThreadList();
    }
  } catch {
    /* decoding, encoding or the network: the old image stays */
  }
}
