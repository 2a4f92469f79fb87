// When the page asks for an update: once at load, every 30 minutes, on a
// window focus at most once in 10 minutes, and on the worker's app_update.
// Started once at load with the other features and before startApp; a
// sign-in is not needed, it lives on the scope it is given (the page's).
//
//   startUpdatePolicy(pageScope);

import type { Scope } from '../../core/lifecycle';
import { onAfterLayout } from '../../shell/events';
import { socketEvents } from '../../shell/socket';
import { checkForUpdate, renderVersionRows } from './autoUpdate';

export const UPDATE_CHECK_INTERVAL_MS = 1_800_000;
export const FOCUS_CHECK_GAP_MS = 600_000;

// Only focus-triggered checks read and move this; 0 makes the first focus check.
let lastFocusUpdateCheck = 0;

function onWindowFocus(): void {
  const now = Date.now();
  if (now - lastFocusUpdateCheck < FOCUS_CHECK_GAP_MS) return;
  lastFocusUpdateCheck = now;
  void checkForUpdate();
}

export function startUpdatePolicy(scope: Scope): void {
  scope.add(socketEvents.appUpdate.event(() => void checkForUpdate()));
  // A rebuilt main layout redraws the row of a settings page left open.
  scope.add(onAfterLayout(renderVersionRows));
  void checkForUpdate();
  scope.interval(() => void checkForUpdate(), UPDATE_CHECK_INTERVAL_MS);
  scope.listen(window, 'focus', onWindowFocus);
}
