// A read-only dialog with a department head's or an agent's prompt, opened
// from the organisation chart. At most one is open; a new one replaces it.
//
//   openPromptDialog(translate('deptPromptTitle', { name }), prompt);

import { translate } from '../../core/i18n';
import { openOverlay, type Overlay } from '../../core/overlay';
import { escapeHtml } from '../../core/text';
import { workspaceScope } from '../../shell/scopes';
import { FADE_OUT_MS, ICON } from './looks';

let open: Overlay | null = null;

export function openPromptDialog(title: string, text: string): void {
  open?.remove();
  const body = text.trim();
  const closeTitle = escapeHtml(translate('promptCloseTitle'));
  const o = openOverlay({
    // It shows a prompt of the workspace's chart: a switch takes it away.
    scope: workspaceScope(),
    className: 'prompt-backdrop',
    html:
      `<div class="prompt-card" role="dialog" aria-label="${escapeHtml(title)}">` +
      `<div class="prompt-head"><span class="prompt-title">${escapeHtml(title)}</span>` +
      `<button class="prompt-close" title="${closeTitle}" aria-label="${closeTitle}" data-i18n-title="promptCloseTitle">${ICON.close}</button></div>` +
      `<div class="prompt-body">${body ? escapeHtml(body) : `<span class="prompt-empty">${escapeHtml(translate('promptEmpty'))}</span>`}</div>` +
      '</div>',
    backdropClick: true,
    fadeMs: FADE_OUT_MS,
  });
  o.el.querySelector('.prompt-close')?.addEventListener('click', () => o.close());
  open = o;
  // A closing one fades out undisturbed by the next.
  o.scope.onDispose(() => {
    if (open === o) open = null;
  });
  o.holdKeys();
  o.reveal();
}
