// A read-only dialog with a department head's or an agent's prompt, opened
// from the organisation chart. At most one is open; a new one replaces it.
//
//   openPromptDialog(translate('deptPromptTitle', { name }), prompt);

import { translate } from '../../core/i18n';
import { escapeHtml } from '../../core/text';
import { ICON, fadeOutAndRemove, onBackdropClick, onEscape, showNextFrame, type EscapeHandle } from './overlay';

let open: { backdrop: HTMLElement; esc: EscapeHandle } | null = null;

function close(): void {
  const o = open;
  if (!o) return;
  open = null;
  o.esc.remove();
  fadeOutAndRemove(o.backdrop);
}

export function openPromptDialog(title: string, text: string): void {
  if (open) {
    open.esc.remove();
    open.backdrop.remove();
    open = null;
  }
  const body = text.trim();
  const closeTitle = escapeHtml(translate('promptCloseTitle'));
  const backdrop = document.createElement('div');
  backdrop.className = 'prompt-backdrop';
  backdrop.innerHTML =
    `<div class="prompt-card" role="dialog" aria-label="${escapeHtml(title)}">` +
    `<div class="prompt-head"><span class="prompt-title">${escapeHtml(title)}</span>` +
    `<button class="prompt-close" title="${closeTitle}" aria-label="${closeTitle}" data-i18n-title="promptCloseTitle">${ICON.close}</button></div>` +
    `<div class="prompt-body">${body ? escapeHtml(body) : `<span class="prompt-empty">${escapeHtml(translate('promptEmpty'))}</span>`}</div>` +
    '</div>';
  backdrop.querySelector('.prompt-close')?.addEventListener('click', close);
  onBackdropClick(backdrop, close);
  document.body.appendChild(backdrop);
  open = { backdrop, esc: onEscape(backdrop, close) };
  showNextFrame(backdrop);
}
