// The account panel that the sidebar's account label opens: who is signed
// in, and the actions billing, create workspace, settings and sign-out.
//
//   openAccountPanel();     // no-op while one is present
//   renderAccountPanel();   // redraw in place (language change, launcher news)
//   closeAccountPanel();    // fades out, gone 180 ms later

import { translate } from '../../core/i18n';
import { openOverlay, type Overlay } from '../../core/overlay';
import { patch } from '../../core/patch';
import { escapeHtml } from '../../core/text';
import type { TextKey } from '../../core/texts';
import { sessionScope } from '../../shell/scopes';
import { openWebHandoff, signOut } from '../../shell/session';
import { activeWorkspace, isManager, page } from '../../shell/state';
import { openCreateWorkspace } from './createWorkspace';
import { openSettings } from './settings';

export const PANEL_REMOVE_DELAY_MS = 180;

// The backdrop on screen and not yet closing; a closing one stays in the
// document for its fade but takes no more redraws.
let open: Overlay | null = null;

/** The label the panel shows for the user: e-mail, else name, else the fallback. */
export function accountLabel(): string {
  return (page.user.email || page.user.name || translate('userFallback')).trim();
}

/** The avatar letter: the label's first character, upper-cased. */
export function accountInitial(): string {
  return (Array.from(accountLabel())[0] ?? '').toUpperCase();
}

type Action = 'billing' | 'create' | 'settings' | 'logout';

function item(act: Action, key: TextKey): string {
  return `<button type="button" class="acct-item" data-act="${act}">${escapeHtml(translate(key))}</button>`;
}

function markup(): string {
  const label = accountLabel();
  const email = page.user.email ? `<div class="acct-email">${escapeHtml(page.user.email)}</div>` : '';
  const billing = isManager(activeWorkspace()) ? item('billing', 'billing') : '';
  return `<div class="acct-panel" role="dialog" aria-modal="true" aria-label="${escapeHtml(translate('acctDialogLabel'))}">
<div class="acct-scroll">
 <div class="acct-id">
  <div class="acct-av">${escapeHtml(accountInitial())}</div>
  <div class="acct-who"><div class="acct-name">${escapeHtml(page.user.name || label)}</div>${email}</div>
 </div>
 <div class="acct-section">
  <div class="acct-section-label">${escapeHtml(translate('workspaceSection'))}</div>
  ${billing}${item('create', 'createWorkspace')}${item('settings', 'settings')}${item('logout', 'logout')}
 </div>
</div>
</div>`.replace(/\n\s*/g, '');
}

function run(act: string | undefined): void {
  switch (act) {
    case 'billing': {
      const ws = activeWorkspace();
      closeAccountPanel();
      if (ws) void openWebHandoff(ws.id, 'billing');
      break;
    }
    case 'create':
      openCreateWorkspace();
      break;
    case 'settings':
      openSettings();
      break;
    case 'logout':
      logout();
      break;
  }
}

export function renderAccountPanel(): void {
  if (!open) return;
  patch(open.el, markup());
  open.keys?.refocus();
}

export function openAccountPanel(): void {
  // A redraw of the root can take the panel away without closing it.
  if (open && !open.el.isConnected) closeAccountPanel();
  if (document.querySelector('.acct-backdrop')) return;
  const root = document.getElementById('app');
  if (!root) return;
  const o = openOverlay({
    scope: sessionScope(),
    className: 'acct-backdrop',
    parent: root,
    // Only a click on the backdrop itself closes; clicks in the panel stay there.
    backdropClick: () => closeAccountPanel(),
    fadeMs: PANEL_REMOVE_DELAY_MS,
  });
  open = o;
  o.scope.onDispose(() => {
    if (open === o) open = null;
  });
  // Heard on the backdrop, once: a redraw keeps the items' nodes.
  o.scope.listen(o.el, 'click', (e) => {
    const b = e.target instanceof Element ? e.target.closest<HTMLElement>('.acct-item') : null;
    if (b) run(b.dataset.act);
  });
  renderAccountPanel();
  // Escape is heard by the create dialog above the panel too: both close.
  o.holdKeys({ onEscape: closeAccountPanel });
  o.reveal();
}

export function isAccountPanelOpen(): boolean {
  return !!open?.el.isConnected;
}

export function closeAccountPanel(): void {
  const o = open;
  open = null;
  o?.close();
}

/** The panel's sign-out: the session's own sign-out closes the panel and every view. */
export function logout(): void {
  void signOut();
}
