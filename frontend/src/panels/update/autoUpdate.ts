// When the program replaces itself: a found update is installed at once
// unless the user has typed anything not yet sent (core/unsent.ts), a
// recording runs or the onboarding agent is answering; until then (and after
// a failed install) the settings page offers it as a row. Nothing
// here is ever shown as an error: failures go to the console only.
//
//   onboardingBusy.provide(() => session?.isStreaming ?? false);   // the organisation views
//   void checkForUpdate();        // load, timer, focus, the worker's app_update
//   renderVersionRows();          // after drawing the settings page or relabelling it
//
// The state lives as long as the page: a reload starts with nothing pending.

import { invokeCommand } from '../../core/bridge';
import { translate } from '../../core/i18n';
import { Provider } from '../../core/lifecycle';
import { hasUnsentText } from '../../core/unsent';
import { serviceOrigin } from '../../shell/origins';
import { currentRecorderSession } from '../recorder/recorderSession';

/** The host's rejection of an install that only a manual reinstall can fix. */
export const NEEDS_REINSTALL_CODE = 'MAC_UPDATE_NEEDS_REINSTALL';
/** The host's rejection of every install: this build has no update key. */
export const NO_UPDATE_KEY_CODE = 'no_update_key';
export const UPDATE_ROW_ID = 'set-update';

let pendingUpdateVersion: string | null = null;
let updateNeedsReinstall = false;
let updatesUnavailable = false;
// The running install, joined by every start that comes while it runs: a
// timer tick, a focus, a socket message and a click may all ask at once.
let installRun: Promise<void> | null = null;

/** Whether the onboarding agent is answering; the organisation views know. */
export const onboardingBusy = new Provider((): boolean => false);

export function downloadPageUrl(): string {
  return serviceOrigin() + '/download';
}

/** Text typed and not sent (in a field or set aside), a recording under way,
 *  or an onboarding answer in flight: a restart now would lose it. */
export function isUserBusy(): boolean {
  if (hasUnsentText()) return true;
  if (currentRecorderSession()?.active) return true;
  return onboardingBusy.ask();
}

export async function checkForUpdate(): Promise<void> {
  try {
    const found = await invokeCommand<unknown>('check_update');
    if (typeof found !== 'string' || found === '') return;
    pendingUpdateVersion = found;
    renderVersionRows();
    if (updateNeedsReinstall || updatesUnavailable) return;
    // Busy: the row stays and the next check tries again.
    if (isUserBusy()) return;
    await installUpdate();
  } catch (e) {
    console.warn('[autoUpdate] 업데이트 확인/설치 실패', e);
  }
}

/** Installs the published update; on success the program restarts and the page ends. */
export function installUpdate(): Promise<void> {
  if (!installRun) {
    installRun = runInstall().finally(() => {
      installRun = null;
    });
  }
  return installRun;
}

async function runInstall(): Promise<void> {
  try {
    await invokeCommand<unknown>('install_update');
  } catch (e) {
    const text = String(e);
    if (text.includes(NEEDS_REINSTALL_CODE)) updateNeedsReinstall = true;
    else if (text.startsWith(NO_UPDATE_KEY_CODE + ':')) updatesUnavailable = true;
    else {
      console.warn('[install_update] 실패', e);
      return;
    }
    try {
      renderVersionRows();
    } catch (err) {
      console.warn('[autoUpdate] 업데이트 확인/설치 실패', err);
    }
  }
}

export function onUpdateRowClick(): void {
  if (updatesUnavailable) return;
  if (updateNeedsReinstall) {
    invokeCommand('open_external', { url: downloadPageUrl() }).catch(() => {});
    return;
  }
  // The user asked: no busy test.
  void installUpdate();
}

/** Brings the settings page's update row in line with the state; nothing without a settings page. */
export function renderVersionRows(): void {
  const area = document.querySelector('.settings-page .settings-versions');
  if (!area) return;
  let row = area.querySelector<HTMLButtonElement>('#' + UPDATE_ROW_ID);
  if (pendingUpdateVersion === null) {
    row?.remove();
    return;
  }
  if (!row) {
    row = document.createElement('button');
    row.type = 'button';
    row.id = UPDATE_ROW_ID;
    row.addEventListener('click', onUpdateRowClick);
    const appRow = area.querySelector('.settings-version.app');
    if (appRow) appRow.after(row);
    else area.appendChild(row);
  }
  if (updatesUnavailable) {
    row.className = 'settings-version off';
    row.textContent = translate('updateUnavailableRow');
    return;
  }
  row.className = 'settings-version update' + (updateNeedsReinstall ? ' needs-reinstall' : '');
  row.textContent = updateNeedsReinstall ? translate('updateReinstallGuide') : translate('updateAvailRow', { v: pendingUpdateVersion });
}
