// Puts the composer's attachment tray and the file viewer into the page: the
// chat view's send paths, the layout's file input and mode change, and the
// resets of a workspace switch and sign-out. Sources are getters on
// PageState, so nothing needs re-wiring after a sign-in or a switch.
//
//   installAttachments(pageScope);   // at load; disposing the scope takes it out again

import type { Scope } from '../core/lifecycle';
import { fetchWorkerToken, workerHttpBase } from '../core/serviceAccess';
import { composerEvents, onAfterLayout, onAppStart } from '../shell/events';
import { DOC_ICON } from '../shell/layout';
import { onSessionEnd, onWorkspaceEnd, pageScope } from '../shell/scopes';
import {
  attachmentsReady,
  chooseFiles,
  clearAttachments,
  collectAttachments,
  configureAttachments,
  refreshSendButton,
  renderAttachmentTray,
  resetAttachments,
} from './attachments';
import { chatViewAnswers } from './chatView';
import { closeFileViewer, configureFileViewer, wireFileViewer } from './fileViewer';

const WARN_ICON =
  '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2"><path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z"/><path d="M12 9v4M12 17h.01"/></svg>';
const CLOSE_ICON =
  '<svg viewBox="0 0 24 24" width="12" height="12" fill="none" stroke="currentColor" stroke-width="2.5"><path d="M18 6 6 18M6 6l12 12"/></svg>';

// The scope of the install in force: a second install while it lives would
// take every chosen file twice.
let installedOn: Scope | null = null;

export function installAttachments(scope: Scope = pageScope): void {
  if (installedOn && !installedOn.disposed) return;
  installedOn = scope;
  const workerHttp = workerHttpBase();
  configureAttachments({
    workerHttp,
    icons: { warn: WARN_ICON, doc: DOC_ICON, close: CLOSE_ICON },
  });
  // fetchWorkerToken reads the same session getters (configureServiceAccess).
  configureFileViewer({ workerHttp, getToken: fetchWorkerToken });
  scope.add(chatViewAnswers.attachmentsReady.provide(attachmentsReady));
  scope.add(chatViewAnswers.collectAttachments.provide(collectAttachments));
  scope.add(composerEvents.clearAttachments.event(clearAttachments));
  scope.add(composerEvents.refreshSendButton.event(refreshSendButton));
  scope.add(composerEvents.chooseFiles.event((files) => void chooseFiles(files)));
  scope.add(
    onAfterLayout(() => {
      renderAttachmentTray();
      refreshSendButton();
    }),
  );
  scope.add(onAppStart(() => wireFileViewer(scope)));
  // Typing in the composer decides the send button as much as the tray does.
  scope.listen(document, 'input', (e) => {
    if ((e.target as HTMLElement | null)?.id === 'inp') refreshSendButton();
  });
  scope.add(onWorkspaceEnd(resetAttachments));
  // Signing out closes every open view, the viewer with it.
  scope.add(onSessionEnd(closeFileViewer));
}
