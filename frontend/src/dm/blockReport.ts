// Blocking and reporting: the viewer's block list, the confirm dialog for a
// block change, and the report dialog for a member or a message.
//
//   void loadBlockList();   isBlockedPeer();
//   openBlockConfirm(uid, true);   openReportDialog({ messageId });

import { translate } from '../core/i18n';
import { keyName } from '../core/keys';
import { focusVisibly } from '../core/modal';
import { sessionWorkspaceId } from '../core/serviceAccess';
import { fetchBlockList, setBlocked, submitReport, type ReportTarget } from './dmApi';
import { closeDmDialog, dialogShown, showDmDialog, t } from './dialogHost';
import { showDmToast } from './dmMenu';
import { panelScope } from './dmScopes';
import { conversationChanged, dm, openThreadRecord, panelOpen } from './dmState';
import { renderMessages } from './messageView';

export const REPORT_REASONS = [
  ['spam', 'dmReasonSpam'],
  ['harassment', 'dmReasonHarassment'],
  ['sexual', 'dmReasonSexual'],
  ['scam', 'dmReasonScam'],
  ['other', 'dmReasonOther'],
] as const;
export const REPORT_DETAIL_MAX = 500;

function redrawConversation(): void {
  if (!panelOpen()) return;
  conversationChanged.fire();
  if (dm.messages.length > 0) renderMessages(false);
}

export async function loadBlockList(): Promise<void> {
  const ws = sessionWorkspaceId();
  if (!ws) return;
  // The list is the viewer's, not the conversation's: opening a thread while
  // it is on its way keeps it; the panel's close or a switch drops it.
  const scope = panelScope();
  const list = await fetchBlockList(scope.signal);
  if (!list || scope.signal.aborted) return;
  dm.blocked = new Set(list);
  dm.blockStamp = ws;
  redrawConversation();
}

export function isBlockedPeer(): boolean {
  const t = openThreadRecord();
  return !!t && t.kind === 'direct' && !!t.peerUid && dm.blockStamp === sessionWorkspaceId() && dm.blocked.has(t.peerUid);
}

export function openBlockConfirm(peerUid: string, block: boolean): void {
  const seq = ++dm.dialogSeq;
  const live = () => dm.dialogSeq === seq && dialogShown();
  const panel = showDmDialog(
    `<div class="dm-modal-title">${t(block ? 'dmBlockTitle' : 'dmUnblockTitle')}</div>` +
      `<div class="dm-modal-desc">${t(block ? 'dmBlockBody' : 'dmUnblockBody')}</div>` +
      `<div class="dm-modal-actions"><span></span><div class="dm-modal-actions-r">` +
      `<button id="dmbkcancel" class="dm-chip-btn ghost">${t('dmCancel')}</button>` +
      `<button id="dmbkok" class="dm-chip-btn${block ? ' danger' : ''}">${t(block ? 'dmBlock' : 'dmUnblock')}</button></div></div>`,
    {
      onBackdrop: () => live() && closeDmDialog(),
      // Blocking is never one key away (the menu's Enter may still be down):
      // focus starts on Cancel, and Enter presses whichever button has it.
      initial: block ? '#dmbkcancel' : '#dmbkok',
      onEnter: block ? undefined : () => document.querySelector<HTMLElement>('#dmmodal #dmbkok')?.click(),
    },
  );
  panel?.querySelector('#dmbkcancel')?.addEventListener('click', () => live() && closeDmDialog());
  panel?.querySelector('#dmbkok')?.addEventListener('click', () => {
    if (!live()) return;
    closeDmDialog();
    void applyBlock(peerUid, block);
  });
}

export async function applyBlock(peerUid: string, block: boolean): Promise<void> {
  if (!(await setBlocked(peerUid, block))) {
    showDmToast(translate('dmBlockFail'));
    return;
  }
  if (block) dm.blocked.add(peerUid);
  else dm.blocked.delete(peerUid);
  redrawConversation();
  void loadBlockList();
}

export function openReportDialog(target: ReportTarget): void {
  const seq = ++dm.dialogSeq;
  let reason: string | null = null;
  let busy = false;
  const live = () => dm.dialogSeq === seq && dialogShown();
  const close = () => {
    if (live() && !busy) closeDmDialog();
  };
  // A radio group with one Tab stop: the chosen reason, else the first.
  const reasons = REPORT_REASONS.map(
    ([r, k], i) => `<div class="dm-reason" role="radio" aria-checked="false" tabindex="${i === 0 ? 0 : -1}" data-r="${r}">${t(k)}</div>`,
  ).join('');
  const panel = showDmDialog(
    `<div class="dm-modal-title">${t('dmReportTitle')}</div><div class="dm-modal-desc">${t('dmReportBody')}</div>` +
      `<div id="dmrpreasons" class="dm-reason-list" role="radiogroup" aria-label="${t('dmReportTitle')}">${reasons}</div>` +
      `<textarea id="dmrpdetail" class="dm-reason-detail" rows="2" maxlength="${REPORT_DETAIL_MAX}" placeholder="${t('dmReportDetail')}"></textarea>` +
      `<div class="dm-modal-desc">${t('dmReportAutoBlock')}</div>` +
      `<div class="dm-modal-actions"><span></span><div class="dm-modal-actions-r">` +
      `<button id="dmrpcancel" class="dm-chip-btn ghost">${t('dmCancel')}</button>` +
      `<button id="dmrpok" class="dm-chip-btn ghost danger" disabled>${t('dmReport')}</button></div></div>`,
    { onBackdrop: close, initial: '.dm-reason' },
  );
  if (!panel) return;
  const ok = panel.querySelector<HTMLButtonElement>('#dmrpok')!;
  panel.querySelector('#dmrpcancel')?.addEventListener('click', close);
  const group = panel.querySelector<HTMLElement>('#dmrpreasons')!;
  const options = () => Array.from(group.querySelectorAll<HTMLElement>('.dm-reason'));
  const choose = (btn: HTMLElement) => {
    reason = btn.getAttribute('data-r');
    for (const b of options()) {
      const on = b === btn;
      b.classList.toggle('sel', on);
      b.setAttribute('aria-checked', on ? 'true' : 'false');
      b.tabIndex = on ? 0 : -1;
    }
    ok.disabled = false;
  };
  group.addEventListener('click', (e) => {
    const btn = (e.target as HTMLElement).closest<HTMLElement>('.dm-reason');
    if (btn) choose(btn);
  });
  // The arrows move to the next or previous reason, wrapping, and choose it;
  // Space chooses the focused one.
  group.addEventListener('keydown', (e) => {
    const list = options();
    const at = list.indexOf(e.target as HTMLElement);
    const key = keyName(e);
    let to: number;
    if (at < 0) return;
    if (key === 'ArrowDown' || key === 'ArrowRight') to = (at + 1) % list.length;
    else if (key === 'ArrowUp' || key === 'ArrowLeft') to = (at - 1 + list.length) % list.length;
    else if (key === ' ') to = at;
    else return;
    e.preventDefault();
    choose(list[to]);
    focusVisibly(list[to]);
  });
  ok.addEventListener('click', async () => {
    if (!reason || busy) return;
    busy = true;
    ok.disabled = true;
    const detail = panel.querySelector<HTMLTextAreaElement>('#dmrpdetail')!.value.trim();
    const result = await submitReport(target, reason, detail);
    if (dm.dialogSeq !== seq) return;
    busy = false;
    if (!result.ok) {
      ok.disabled = false;
      showDmToast(translate(result.rateLimited ? 'dmReportRateLimited' : 'dmReportFail'));
      return;
    }
    const who = result.targetUid ?? ('peerUid' in target ? target.peerUid : undefined);
    if (who) dm.blocked.add(who);
    closeDmDialog();
    showDmToast(translate('dmReportDone'));
    redrawConversation();
    void loadBlockList();
  });
}
