// Puts the recorder panel into the page: the sidebar's recorder button opens
// it, and it names the speaker from PageState (the session itself comes from
// the page's session access).
//
//   installRecorder();   // once, at load

import { configureLayout } from '../../shell/layout';
import { page } from '../../shell/state';
import { configureRecorder } from './meetingApi';
import { openRecorderPanel } from './recorderPanel';

export function installRecorder(): void {
  configureRecorder({
    getName: () => page.user.name || page.user.email || '참석자',
  });
  configureLayout({ openRecorder: openRecorderPanel });
}
