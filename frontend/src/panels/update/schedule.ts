// When the page asks for an update: once at load, every 30 minutes, on a
// window focus at most once in 10 minutes, and on the worker's app_update.
// Started once at load, after the other modules are wired and before
// startApp; a sign-in is not needed, it lives on the page's scope.
//
//   startUpdatePolicy();

import { onAfterLayout } from '../../shell/events';
import { pageScope } from '../../shell/scopes';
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

export function startUpdatePolicy(): void {
  socketEvents.appUpdate.event(() => void checkForUpdate());
  // A rebuilt main layout redraws the row of a settings page left open.
  onAfterLayout(renderVersionRows);
  void checkForUpdate();
  pageScope.interval(() => void checkForUpdate(), UPDATE_CHECK_INTERVAL_MS);
  pageScope.listen(window, 'focus', onWindowFocus);
}
