// The dialogs that share the backdrop class `approval-backdrop` (the agent's
// approval request, renaming and deleting a conversation) replace one
// another: at most one is open. A dialog of the family claims the place when
// it opens, handing over how to dismiss it (its overlay's removal);
// the next claim dismisses it without any of its actions running.
//
//   claimApprovalFamily(() => overlay.remove());

let dismissCurrent: (() => void) | null = null;

// The family's dialogs that do not claim their place. Other cards wear the
// backdrop class only for its look (the connector cards) and own their
// removal and key listeners; they stay.
const UNCLAIMED_MEMBERS = '.approval-backdrop.convo-rename-backdrop, .approval-backdrop.convo-delete-backdrop';

export function claimApprovalFamily(dismiss: () => void): void {
  releaseApprovalFamily();
  document.querySelectorAll(UNCLAIMED_MEMBERS).forEach((el) => el.remove());
  dismissCurrent = dismiss;
}

/** Dismisses the open dialog of the family, if any. */
export function releaseApprovalFamily(): void {
  const d = dismissCurrent;
  dismissCurrent = null;
  if (!d) return;
  try {
    d();
  } catch {
    /* its element is gone already */
  }
}

/** A dialog that closed by itself gives up its place. */
export function leaveApprovalFamily(dismiss: () => void): void {
  if (dismissCurrent === dismiss) dismissCurrent = null;
}
