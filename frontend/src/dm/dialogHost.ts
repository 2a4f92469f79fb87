// The panel's dialog host (#dmmodal): one dialog at a time, a backdrop with a
// panel, and the people picker rows shared by the new-thread and invite
// dialogs.
//
//   const panel = showDmDialog(markup, { onBackdrop: closeDmDialog });

import { translate } from '../core/i18n';
import { escapeHtml } from '../core/text';
import { requestDirectory, type DirectoryEntry } from './dmApi';
import { dm } from './dmState';

export function dialogHost(): HTMLElement | null {
  const host = document.getElementById('dmmodal');
  return host && dm.container?.contains(host) ? host : null;
}

/** Draws a dialog into the host (replacing any other); null when the panel is closed. */
let escapeHandler: ((e: KeyboardEvent) => void) | null = null;

function dropEscape(): void {
  if (escapeHandler) document.removeEventListener('keydown', escapeHandler);
  escapeHandler = null;
}

export function showDmDialog(inner: string, opts: { onBackdrop?: () => void } = {}): HTMLElement | null {
  const host = dialogHost();
  if (!host) return null;
  dropEscape();
  // Escape acts as the backdrop does (a dialog that is busy ignores both).
  const onClose = opts.onBackdrop ?? closeDmDialog;
  escapeHandler = (e) => {
    if (e.key === 'Escape') onClose();
  };
  document.addEventListener('keydown', escapeHandler);
  host.innerHTML = `<div class="dm-modal-backdrop"><div class="dm-modal-panel">${inner}</div></div>`;
  host.hidden = false;
  const backdrop = host.querySelector<HTMLElement>('.dm-modal-backdrop')!;
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) onClose();
  });
  return host.querySelector<HTMLElement>('.dm-modal-panel');
}

export function closeDmDialog(): void {
  dropEscape();
  const host = dialogHost() ?? document.getElementById('dmmodal');
  if (!host) return;
  host.hidden = true;
  host.innerHTML = '';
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
