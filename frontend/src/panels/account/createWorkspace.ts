// The dialog that creates a workspace: a name, then `create_workspace`, a
// fresh account read for the new list, the new workspace's set-up on the
// service's web site in the browser, and a switch to it.
//
//   openCreateWorkspace();   // no-op while the dialog is present

import { serviceCommand } from '../../core/serviceAccess';
import { translate } from '../../core/i18n';
import { keyName } from '../../core/keys';
import { openOverlay, type Overlay } from '../../core/overlay';
import { escapeHtml } from '../../core/text';
import type { TextKey } from '../../core/texts';
import { sessionEvents } from '../../shell/events';
import { sessionScope } from '../../shell/scopes';
import { openWebHandoff, switchWorkspace } from '../../shell/session';
import { normaliseWorkspaces, page } from '../../shell/state';

let dialog: Overlay | null = null;

const t = (k: TextKey) => escapeHtml(translate(k));

export function closeCreateWorkspace(): void {
  dialog?.remove();
  dialog = null;
}

function markup(): string {
  return `<div class="ws-create" role="dialog" aria-modal="true" aria-label="${t('wsCreateDialogLabel')}">
<div class="ws-create-title">${t('wsCreateDialogLabel')}</div>
<div class="ws-create-desc">${t('wsCreateDesc')}</div>
<input id="ws-create-name" class="ws-create-input" type="text" autocomplete="off" placeholder="${t('wsCreateNamePlaceholder')}">
<div id="ws-create-err"></div>
<button type="button" id="ws-create-submit">${t('wsCreateSubmit')}</button>
</div>`.replace(/\n/g, '');
}

/** The text of a failed creation: an error object's message, else the fixed text. */
function failureText(e: unknown): string {
  return e instanceof Error && e.message ? e.message : translate('errCreateWs');
}

async function submit(input: HTMLInputElement, button: HTMLButtonElement, err: HTMLElement): Promise<void> {
  const name = input.value.trim();
  if (!name || button.disabled) return;
  button.disabled = true;
  button.textContent = translate('creatingEllipsis');
  err.textContent = '';
  const jwt = page.jwt;
  let id: unknown;
  try {
    id = await serviceCommand<unknown>('create_workspace', { jwt, name });
  } catch (e) {
    id = e instanceof Error ? e : null;
  }
  if (typeof id !== 'string' || !id) {
    // Without an id there is nothing to set up or switch to.
    button.disabled = false;
    button.textContent = translate('wsCreateSubmit');
    err.textContent = failureText(id);
    return;
  }
  try {
    const account = await serviceCommand<Record<string, unknown> | null>('get_account', { jwt });
    if (account && Array.isArray(account.workspaces) && page.jwt === jwt) page.workspaces = normaliseWorkspaces(account.workspaces);
  } catch {
    /* the old list stays; the switch names the new workspace by default */
  }
  closeCreateWorkspace();
  sessionEvents.closeAccountPanel.fire();
  // Signed out meanwhile: the new workspace belongs to a session that is gone.
  if (page.jwt !== jwt) return;
  await openWebHandoff(id, 'app');
  if (page.jwt !== jwt) return;
  await switchWorkspace(id);
}

export function openCreateWorkspace(): void {
  if (dialog && !dialog.el.isConnected) closeCreateWorkspace();
  if (document.querySelector('.ws-create-backdrop')) return;
  const root = document.getElementById('app');
  if (!root) return;
  const open = openOverlay({ scope: sessionScope(), className: 'ws-create-backdrop', html: markup(), parent: root, backdropClick: true });
  dialog = open;
  open.scope.onDispose(() => {
    if (dialog === open) dialog = null;
  });
  open.holdKeys();
  const el = open.el;
  const input = el.querySelector<HTMLInputElement>('#ws-create-name')!;
  const button = el.querySelector<HTMLButtonElement>('#ws-create-submit')!;
  const err = el.querySelector<HTMLElement>('#ws-create-err')!;
  button.addEventListener('click', () => void submit(input, button, err));
  input.addEventListener('keydown', (e) => {
    if (keyName(e) !== 'Enter') return;
    e.preventDefault();
    void submit(input, button, err);
  });
  // The hold put the focus in the field; a focus the user moved before the
  // first frame (late on a busy machine) stays where it is.
  open.reveal(() => {
    if (!el.contains(document.activeElement)) input.focus();
  });
}
