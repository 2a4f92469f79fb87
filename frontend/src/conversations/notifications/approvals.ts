// The agent's approval requests: the modal dialog a new request opens, the
// pending list the worker keeps current, and the decision sent back on the
// main socket. A decided request stays hidden for a minute so that a pending
// list sent before the worker saw the decision does not bring it back.
//
//   openApprovalDialog(id, summary);        // socket: approval_request
//   applyPendingApprovals(items);           // socket: approval_pending
//   sendApprovalDecision(id, true);         // false when nothing was sent

import { translate } from '../../core/i18n';
import { openOverlay } from '../../core/overlay';
import { escapeHtml } from '../../core/text';
import { workspaceScope } from '../../shell/scopes';
import { isMainSocketOpen, sendOnMainSocket } from '../../shell/socket';
import { page } from '../../shell/state';
import { claimApprovalFamily, leaveApprovalFamily } from './approvalFamily';
import { DECISION_HIDE_MS, normaliseApprovals, notif, notificationsChanged } from './store';

function dropExpiredDecisions(now: number): void {
  for (const [id, until] of notif.decidedApprovals) if (until <= now) notif.decidedApprovals.delete(id);
}

export function applyPendingApprovals(items: unknown[]): void {
  dropExpiredDecisions(Date.now());
  notif.pendingApprovals = normaliseApprovals(items).filter((i) => !notif.decidedApprovals.has(i.id));
  const d = notif.notificationDetail;
  if (d?.kind === 'approval' && !notif.pendingApprovals.some((i) => i.id === d.item.id)) notif.notificationDetail = null;
  notificationsChanged();
}

/** Sends the decision; a closed socket or a failed send changes nothing
 *  (the request stays pending) and gives false. */
export function sendApprovalDecision(id: string, approve: boolean): boolean {
  if (!isMainSocketOpen()) return false;
  if (!sendOnMainSocket({ type: 'approval_decision', id, approve, approved: approve, orgId: page.orgId })) return false;
  notif.decidedApprovals.set(id, Date.now() + DECISION_HIDE_MS);
  notif.pendingApprovals = notif.pendingApprovals.filter((i) => i.id !== id);
  const d = notif.notificationDetail;
  if (d?.kind === 'approval' && d.item.id === id) notif.notificationDetail = null;
  notificationsChanged();
  return true;
}

// ---- the dialog ----

let dialog: { id: string; backdrop: HTMLElement; dismiss: () => void } | null = null;

function dialogMarkup(summary: string): string {
  const t = (k: Parameters<typeof translate>[0]) => escapeHtml(translate(k));
  const text = summary.trim() || translate('approvalDefaultSummary');
  return (
    `<div class="approval-card" role="dialog" aria-label="${t('approvalTitle')}">` +
    `<div class="approval-title" data-i18n="approvalTitle">${t('approvalTitle')}</div>` +
    `<div class="approval-desc">${t('approvalRequestBody')}</div>` +
    `<div class="approval-summary">${escapeHtml(text)}</div>` +
    '<div class="approval-actions">' +
    `<button id="approval-reject" class="approval-btn approval-btn-reject">${t('approvalReject')}</button>` +
    `<button id="approval-approve" class="approval-btn approval-btn-approve">${t('approvalApprove')}</button>` +
    '</div></div>'
  );
}

export function openApprovalDialog(id: string, summary: string): void {
  if (dialog && dialog.id === id && dialog.backdrop.isConnected) return;
  const o = openOverlay({
    scope: workspaceScope(),
    className: 'approval-backdrop',
    html: dialogMarkup(summary),
    backdropClick: () => decide(false),
  });
  const backdrop = o.el;
  const dismiss = () => o.remove();
  // However it goes (a decision, the next dialog of the family, the
  // workspace's end), it gives up its place.
  o.scope.onDispose(() => {
    leaveApprovalFamily(dismiss);
    if (dialog?.backdrop === backdrop) dialog = null;
    if (notif.approvalDialogId === id) notif.approvalDialogId = null;
  });
  const decide = (approve: boolean) => {
    // Another dialog of the family that took the place by removing this
    // element leaves the request undecided.
    if (backdrop.isConnected) sendApprovalDecision(id, approve);
    dismiss();
  };
  // Replaces an earlier dialog of the family without deciding it: that
  // request stays pending.
  claimApprovalFamily(dismiss);
  backdrop.querySelector('#approval-approve')?.addEventListener('click', () => decide(true));
  backdrop.querySelector('#approval-reject')?.addEventListener('click', () => decide(false));
  dialog = { id, backdrop, dismiss };
  notif.approvalDialogId = id;
  // The request arrives on its own, maybe while the user is typing: the card
  // takes focus, not a decision button, so a stray Enter decides nothing.
  o.holdKeys({ focusSelf: true, onEscape: () => decide(false) });
  o.reveal();
}

/** Closes the dialog without a decision (the workspace it belongs to is
 *  being left). */
export function closeApprovalDialog(): void {
  const d = dialog;
  if (!d) return;
  leaveApprovalFamily(d.dismiss);
  d.dismiss();
}
