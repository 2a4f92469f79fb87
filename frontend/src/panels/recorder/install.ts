// Puts the recorder panel into the page: the sidebar's recorder button opens
// it, and it names the speaker from PageState (the session itself comes from
// the page's session access).
//
//   installRecorder(pageScope);   // at load; disposing the scope takes it out again

import type { Scope } from '../../core/lifecycle';
import { layoutEvents } from '../../shell/events';
import { onSessionEnd, pageScope } from '../../shell/scopes';
import { page } from '../../shell/state';
import { configureRecorder } from './meetingApi';
import { openRecorderPanel } from './recorderPanel';
import { endRecorderSessionForSignOut } from './recorderSession';

export function installRecorder(scope: Scope = pageScope): void {
  configureRecorder({
    getName: () => page.user.name || page.user.email || '참석자',
  });
  scope.add(layoutEvents.openRecorder.event(openRecorderPanel));
  scope.add(onSessionEnd(endRecorderSessionForSignOut));
}
