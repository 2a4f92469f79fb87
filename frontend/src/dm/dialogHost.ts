// The panel's dialog host (#dmmodal): one dialog at a time, a backdrop with a
// panel on the workspace's scope, and the people picker rows shared by the
// new-thread and invite dialogs.
//
//   const panel = showDmDialog(markup, { onBackdrop: closeDmDialog, initial: '#dmbkok' });

import { translate } from '../core/i18n';
import { openOverlay, type Overlay } from '../core/overlay';
import { escapeHtml } from '../core/text';
import { workspaceScope } from '../shell/scopes';
import { requestDirectory, type DirectoryEntry } from './dmApi';
import { dm } from './dmState';

export function dialogHost(): HTMLElement | null {
  const host = document.getElementById('dmmodal');
  return host && dm.container?.contains(host) ? host : null;
}

let current: Overlay | null = null;

/** Draws a dialog into the host (replacing any other); null when the panel is
 *  closed. The dialog holds the keyboard; `initial` names what takes focus
 *  (else its first field or button), `onEnter` its one primary action. */
export function showDmDialog(
  inner: string,
  opts: { onBackdrop?: () => void; initial?: string; onEnter?: () => void } = {},
): HTMLElement | null {
  const host = dialogHost();
  if (!host) return null;
  // Escape acts as the backdrop does (a dialog that is busy ignores both).
  const onClose = opts.onBackdrop ?? closeDmDialog;
  const before = current;
  host.innerHTML = '';
  const open = openOverlay({
    scope: workspaceScope(),
    className: 'dm-modal-backdrop',
    html: `<div class="dm-modal-panel" role="dialog">${inner}</div>`,
    parent: host,
    backdropClick: onClose,
  });
  current = open;
  // Read out by its title, as the focus may rest on the card itself.
  const panel = open.el.querySelector<HTMLElement>('.dm-modal-panel');
  const title = panel?.querySelector('.dm-modal-title')?.textContent?.trim();
  if (panel && title) panel.setAttribute('aria-label', title);
  host.hidden = false;
  // The host is emptied whichever way its dialog ends (a workspace's end included).
  open.scope.onDispose(() => {
    if (current !== open) return;
    current = null;
    host.hidden = true;
    host.innerHTML = '';
  });
  // A dialog drawn in place of another gives focus back where the first one took it from.
  open.holdKeys({ initial: opts.initial, onEnter: opts.onEnter, onEscape: onClose, returnTo: before?.keys?.returnTo });
  before?.remove();
  return panel;
}

export function closeDmDialog(): void {
  const open = current;
  current = null;
  open?.remove();
  const host = dialogHost() ?? document.getElementById('dmmodal');
  if (!host) return;
  host.hidden = true;
  host.innerHTML = '';
}

/** After a redraw inside the dialog: focus stays on the control it was on. */
export function refocusDmDialog(): void {
  current?.keys?.refocus();
}

export function dialogShown(): boolean {
  const host = dialogHost();
  return !!host && !host.hidden;
}

/** Loads the directory at most once between two resets (empty after a failure). */
export async function fetchDirectory(): Promise<DirectoryEntry[]> {
  if (dm.directory === null) dm.directory = (await requestDirectory()) ?? [];
  return dm.directory;
}

export function pickerRows(entries: DirectoryEntry[], chosen: string[]): string {
  if (entries.length === 0) return `<div class="dm-center-note">${escapeHtml(translate('dmNoResults'))}</div>`;
  return entries
    .map((e) => {
      const sel = chosen.includes(e.userId);
      return (
        `<button class="dm-dir-row${sel ? ' sel' : ''}" data-uid="${escapeHtml(e.userId)}">` +
        `<span class="dm-dir-check">${sel ? '✓' : ''}</span>` +
        `<span class="dm-dir-name">${escapeHtml(e.name || e.email || e.userId)}</span>` +
        `<span class="dm-dir-email">${escapeHtml(e.email ?? '')}</span></button>`
      );
    })
    .join('');
}

export function toggleChoice(list: string[], uid: string): string[] {
  return list.includes(uid) ? list.filter((u) => u !== uid) : [...list, uid];
}

export const t = (k: Parameters<typeof translate>[0], v?: Record<string, unknown>) => escapeHtml(translate(k, v));
