// Approval dialogs replace one another: at most one is open. A dialog claims
// the place when it opens, handing over how to dismiss it (its overlay's
// removal); the next claim dismisses it without any of its actions running,
// so that request stays pending. Other cards that wear the backdrop class
// `approval-backdrop` for its look (renaming or deleting a conversation, the
// connector cards) are not replaced: an approval arriving over one of them
// stacks above it, and the card under it, with whatever was typed into it,
// is back when the approval is decided.
//
//   claimApprovalFamily(() => overlay.remove());

let dismissCurrent: (() => void) | null = null;

export function claimApprovalFamily(dismiss: () => void): void {
  releaseApprovalFamily();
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
